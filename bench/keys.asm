* A typing-bound guest: reads keys until a '.', then shows how many it read and their sum, each
* as four hex digits (the low 16 bits), and leaves. The file that includes this one defines
* KEYS, which it does not use: bench/figures.py assembles every guest so.
         INCLUDE "ports.inc"

         ORG   $CD00
COLD     LDS   #$C000
         LDX   #0              ; keys read
         LDY   #0              ; their sum
KEY      LDA   CONST
         BITA  #$01
         BEQ   KEY
         LDA   CONDAT
         CMPA  #'.
         BEQ   SHOW
         LEAX  1,X
         LEAY  A,Y             ; the keys are digits, below $80
         BRA   KEY
SHOW     TFR   X,D
         BSR   HEX4
         LDA   #$20           ; a blank between them
         STA   CONDAT
         TFR   Y,D
         BSR   HEX4
         INCLUDE leave.asm
HEX4     PSHS  B
         BSR   HEX2
         PULS  A
HEX2     PSHS  A
         LSRA
         LSRA
         LSRA
         LSRA
         BSR   HEX1
         PULS  A
HEX1     ANDA  #$0F
         ADDA  #'0
         CMPA  #'9
         BLS   HEXOUT
         ADDA  #7
HEXOUT   STA   CONDAT
         RTS
         END
