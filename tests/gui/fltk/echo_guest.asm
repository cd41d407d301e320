* A guest for the window tests. At start it mounts "disk.img" on drive 0 and writes one marked
* sector into it, so how the program ends shows in that file; then it echoes every key it
* reads, a carriage return as CR LF, and prints nothing else.

        INCLUDE "ports.inc"
CMDPTR  EQU     $CC14

        ORG     $CD00
COLD    BRA     START
        ORG     $CD03
WARM    BRA     ECHO

START   LDS     #$B000
        LDX     #MOUNTLN
        STX     CMDPTR
        TST     DKMOUNT
        LDX     #FCB
        TST     DKSEL
        LDX     #SECTOR
        LDA     #0
        LDB     #1
        TST     DKWRITE

ECHO    LDA     CONST
        BITA    #1
        BEQ     ECHO
        LDA     CONDAT
        CMPA    #$0D
        BNE     PUT
        STA     CONDAT
        LDA     #$0A
PUT     STA     CONDAT
        BRA     ECHO

MOUNTLN FCC     "disk.img 0"
        FCB     $0D
FCB     FCB     0,0,0,0
SECTOR  FCC     "WRITTEN BY THE GUEST"
        FILL    $55,236

        ORG     $FFFE
        FDB     COLD
