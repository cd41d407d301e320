        TTL     Console routines shared by the old-style test guests
        SPC     1

GETC    LDA     CONST           wait for a key, return it in A
        BITA    #1
        BEQ     GETC
        LDA     CONDAT
        RTS

PUTC    STA     CONDAT          send A
        RTS

PUTS    LDA     ,X+             send the text at X up to its 0 byte
        BEQ     @end
        BSR     PUTC
        BRA     PUTS
@end    RTS

PUTHEX  PSHS    A               send A as two hex digits
        LSRA
        LSRA
        LSRA
        LSRA
        BSR     @digit
        PULS    A
        ANDA    #0FH
@digit  LEAY    DIGITS,PCR
        LDA     A,Y
        BRA     PUTC
DIGITS  FCC     "0123456789ABCDEF"

QUIT    LDX     #WORD           leave the emulator: the control word a letter at a time
@send   LDA     ,X+
        BEQ     *               done: the emulator stops after this slice
        STA     WORDWIN
        BRA     @send
WORD    FCN     /WINDOWS/
