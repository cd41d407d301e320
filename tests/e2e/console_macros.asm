        TTL     Console macros shared by the old-style test guests
*
* The console ports and a few macros over them, in the style of the assemblers of old: no
* semicolons, the comment field after the operand.
*
        INCLUDE "ports.inc"     CONST, CONDAT, WORDWIN and the other service ports

PUTCH   MACRO                   send the character \1
        LDA     #\1
        JSR     PUTC
        ENDM

NEWLN   MACRO                   carriage return and line feed
        PUTCH   0DH
        PUTCH   0AH
        ENDM

PRINT   MACRO                   send the string \1, kept in line after the code
        LEAX    2,PC            the text just past the branch
        BRA     done\@
        FCN     \1
done\@  JSR     PUTS
        ENDM
