* A small test guest for the end-to-end tests. Cold start prints READY, warm start WARM, the
* reset vector RESET; then it echoes every key (a CR as CR LF) and obeys one-letter commands.
* CapSwitch is on at start, so a test types these letters in lower case.
*   M  mount "disk.img 1"          W  write sector 1 of track 0 of drive 1, all 'Z'
*   X  exit through WINDOWS        A  abort through ABORT
*   F  flush through FLUSH         P  print "PRINTED" and LF on the printer
*   B  ring the bell               K  print the next key as two hex digits
*   S  spin without reading the console
        INCLUDE "ports.inc"
LINEPTR EQU     $CC14
STACK   EQU     $BF00
BUF     EQU     $2000

        ORG     $CD00
        JMP     COLD
        JMP     WARM

COLD    LDS     #STACK
        LDX     #MCOLD
        BRA     GREET
WARM    LDS     #STACK
        LDX     #MWARM
        BRA     GREET
RESET   LDS     #STACK
        LDX     #MRESET
GREET   JSR     PUTS

LOOP    JSR     GETC
        JSR     ECHO
        CMPA    #'M
        LBEQ     MOUNT
        CMPA    #'W
        LBEQ     WRITE
        CMPA    #'X
        LBEQ     EXIT
        CMPA    #'A
        LBEQ     ABORT
        CMPA    #'F
        LBEQ     FLUSH
        CMPA    #'P
        LBEQ     PRINT
        CMPA    #'B
        LBEQ     BELL
        CMPA    #'K
        LBEQ     KEY
        CMPA    #'S
        LBEQ     SPIN
        JMP     LOOP

MOUNT   LDX     #MOUNTLN
        STX     LINEPTR
        TST     DKMOUNT
        JMP     LOOP

WRITE   LDX     #BUF
        LDA     #'Z
FILLB   STA     ,X+
        CMPX    #BUF+256
        BNE     FILLB
        LDX     #FCB
        TST     DKSEL           ; select drive 1
        LDX     #BUF
        CLRA                    ; track 0
        LDB     #1              ; sector 1
        TST     DKWRITE
        LDX     #MOK
        TSTB
        BEQ     WDONE
        LDX     #MFAIL
WDONE   JSR     PUTS
        JMP     LOOP

EXIT    LDX     #WWINDOWS
        LDY     #WORDWIN
        BRA     WORD
ABORT   LDX     #WABORT
        LDY     #WORDABT
        BRA     WORD
FLUSH   LDX     #WFLUSH
        LDY     #WORDFLU
WORD    LDA     ,X+
        LBEQ    LOOP
        STA     ,Y
        BRA     WORD

PRINT   TST     PROPEN
        LDX     #MPRINT
PNEXT   LDA     ,X+
        LBEQ    LOOP
        TST     PRPUT
        BRA     PNEXT

BELL    LDA     #7
        STA     CONDAT
        JMP     LOOP

KEY     JSR     GETC
        PSHS    A
        LSRA
        LSRA
        LSRA
        LSRA
        BSR     NIBBLE
        PULS    A
        ANDA    #$0F
        BSR     NIBBLE
        JMP     LOOP

SPIN    BRA     SPIN

* A in 0-15 out as a hex digit.
NIBBLE  CMPA    #10
        BLO     DIGIT
        ADDA    #'A-'0-10
DIGIT   ADDA    #'0
        STA     CONDAT
        RTS

* Wait for a key and return it in A.
GETC    LDA     CONST
        BITA    #1
        BEQ     GETC
        LDA     CONDAT
        RTS

* Show A; a CR also moves to a new line.
ECHO    STA     CONDAT
        CMPA    #$0D
        BNE     ECHOED
        PSHS    A
        LDA     #$0A
        STA     CONDAT
        PULS    A
ECHOED  RTS

* Print the text at X up to its 0 byte.
PUTS    LDA     ,X+
        BEQ     PUTSEND
        STA     CONDAT
        BRA     PUTS
PUTSEND RTS

MCOLD   FCC     "READY"
        FCB     0
MWARM   FCC     "WARM"
        FCB     0
MRESET  FCC     "RESET"
        FCB     0
MOK     FCC     "OK"
        FCB     0
MFAIL   FCC     "FAIL"
        FCB     0
MPRINT  FCC     "PRINTED"
        FCB     $0A,0
MOUNTLN FCC     "disk.img 1"
        FCB     $0D
FCB     FCB     0,0,0,1
WWINDOWS FCC    "WINDOWS"
        FCB     0
WABORT  FCC     "ABORT"
        FCB     0
WFLUSH  FCC     "FLUSH"
        FCB     0

        ORG     $FFFE
        FDB     RESET
        END
