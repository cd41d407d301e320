        NAM     DISPATCH
        TTL     A table-driven command loop
        OPT     L
*
* Reads a key, echoes it, finds it in a table of commands and calls the routine the table names;
* a key not in the table gets a '?'. The table is built with a macro, and conditional assembly
* chooses the commands it holds:
*   H  say hello                X  show the next key in hex (while HEXOUT is defined)
*   S  show the 32-bit sum of a table of values                  Q  leave the emulator
*
        INCLUDE console_macros.asm

STACK   EQU     0BF00H
VERSION EQU     2
HEXOUT  EQU     1               defined: the X command is in

CMD     MACRO                   one table entry: the key, then the routine
        FCB     '\1
        FDB     \2
        ENDM
ENTRY   EQU     3               bytes in one entry

        ORG     $1000           variables
COUNT   RMB     1               commands run
TOTAL   RMD     2               32-bit sum, high word first

        ORG     $CD00
        JMP     COLD            cold start
        JMP     COLD            warm start: the same

COLD    LDS     #STACK
        CLR     COUNT
        IFEQ    VERSION-1
        PRINT   "DISPATCH READY V1"
        ELSE
        PRINT   "DISPATCH READY V2"
        ENDC
        NEWLN

LOOP    JSR     GETC
        JSR     PUTC            echo the key
        LDX     #TABLE
@next   TST     ,X              a 0 key ends the table
        BEQ     @none
        CMPA    ,X
        BEQ     @found
        LEAX    ENTRY,X
        BRA     @next
@found  INC     COUNT
        JSR     [1,X]           the routine the entry names
        BRA     LOOP
@none   PUTCH   '?
        BRA     LOOP

HELLO   PRINT   "HELLO"
        NEWLN
        RTS

        IFDEF   HEXOUT
HEX     JSR     GETC            the key to show, not echoed
        JSR     PUTHEX
        NEWLN
        RTS
        ENDC

        IFNDEF  HEXOUT
DUMP    JMP     NOWHERE         never assembled: NOWHERE is defined nowhere
        ENDC

SUM     CLRA                    add up VALUES into TOTAL and show it
        CLRB
        STD     TOTAL
        STD     TOTAL+2
        LDX     #VALUES
@add    LDD     2,X             low words
        ADDD    TOTAL+2
        STD     TOTAL+2
        LDD     ,X              high words, with the carry
        ADCB    TOTAL+1
        ADCA    TOTAL
        STD     TOTAL
        LEAX    4,X
        CMPX    #VALEND
        BNE     @add
        LDX     #TOTAL
        LDB     #4
@show   LDA     ,X+
        JSR     PUTHEX
        DECB
        BNE     @show
        NEWLN
        RTS

        INCLUDE console_routines.asm

TABLE   CMD     H,HELLO
        IFDEF   HEXOUT
        CMD     X,HEX
        ENDC
        IFNDEF  HEXOUT
        CMD     D,DUMP
        ENDC
        CMD     S,SUM
        CMD     Q,QUIT
        FCB     0               end of the table

        ALIGN   4
VALUES  FQB     $12345678,0FFFFH,$EDCBA987,101B,17Q
VALEND  EQU     *

        ORG     $FFFE
        FDB     COLD            reset
        END
