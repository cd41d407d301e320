        NAM     SQUARES
*
* Prints the squares of 1 to COUNT in hex, each with a mark for odd or even, then the number
* of odd ones, and leaves the emulator. Nothing to type.
*
        INCLUDE console_macros.asm

        IFNDEF  COUNT
COUNT   EQU     12              how many squares, unless defined before
        ENDC
STACK   EQU     0BF00H

* Square of B into D, through the multiplier.
SQUARE  MACRO
        TFR     B,A
        MUL
        ENDM

* Branch to \2 if the low bit of \1 is clear.
IFEVEN  MACRO
        BIT\1   #1
        BEQ     \2
        ENDM

        ORG     $1000
N       RMB     1
ODDS    RMB     1

        PAGE
        ORG     $CD00
        JMP     START
        JMP     START

START   LDS     #STACK
        CLR     ODDS
        LDB     #1
        STB     N
NEXT    LDB     N
        SQUARE
        TFR     B,A             the low byte is all of it below 16*16
        JSR     PUTHEX
        LDB     N
        IFEVEN  B,even?
        INC     ODDS
        PUTCH   'o
        BRA     WAIT@
even?   PUTCH   'e
WAIT@   PUTCH   ' '
        INC     N
        LDA     N
        CMPA    #COUNT+1
        BNE     NEXT
        NEWLN
        PRINT   "ODD:"
        LDA     ODDS
        JSR     PUTHEX
        NEWLN
        JMP     QUIT

        INCLUDE console_routines.asm

        ORG     $FFFE
        FDB     START
        END
