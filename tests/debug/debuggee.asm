* The guest the debugger tests stop and step: it prints HELLO, counts COUNT up ten times through
* a subroutine, runs one SWI whose handler marks SWIMARK, prints the count as a letter (A + 10 =
* K) and leaves through WINDOWS. Every address a script names has a label here.
        INCLUDE "ports.inc"
STACK   EQU     $BF00
COUNT   EQU     $2000
SWIMARK EQU     $2001

        ORG     $CD00
        JMP     COLD
        JMP     COLD

COLD    LDS     #STACK
        CLR     COUNT
        CLR     SWIMARK
        LDX     #HELLO
        JSR     PUTS
        LDB     #10
ROUND   JSR     BUMP
AFTER   DECB
        BNE     ROUND
        SWI
BACK    LDA     COUNT
        ADDA    #'A
        STA     CONDAT
EXIT    LDX     #WINDOWS
WORD    LDA     ,X+
        BEQ     DONE
        STA     WORDWIN
        BRA     WORD
DONE    BRA     DONE

BUMP    INC     COUNT
        NOP
        RTS

PUTS    LDA     ,X+
        BEQ     PUTSEND
        STA     CONDAT
        BRA     PUTS
PUTSEND RTS

ONSWI   INC     SWIMARK
        RTI

HELLO   FCC     "HELLO "
        FCB     0
WINDOWS FCC     "WINDOWS"
        FCB     0

        ORG     $FFFA
        FDB     ONSWI
        FDB     COLD
        FDB     COLD
