* A compute-bound guest that checks the console now and then, as an interpreter checks for a
* break key once a statement: the mix of compute.asm cut into blocks of 200 instructions, each
* ending with one status poll, run COUNT times. The file that includes this one defines COUNT.
* One round is 29403 instructions: LDX, 147 x (LDB, 28 x 7, LDA status, CMPX, BCS), LEAY, BNE.

         INCLUDE "ports.inc"
         ORG   $CD00
COLD     LDS   #$C000
         LDY   #COUNT
ROUND    LDX   #$2000
P1       LDB   #28
P2       LDA   ,X
         ADDA  #3
         STA   ,X+
         PSHS  A,B
         PULS  A,B
         DECB
         BNE   P2
         LDA   CONST
         CMPX  #$3000
         BCS   P1
         LEAY  -1,Y
         BNE   ROUND
         INCLUDE leave.asm
         END
