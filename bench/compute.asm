* A compute-bound guest: the load/store/branch mix of the core benchmark, run
* COUNT times over 0x2000-0x2FFF, then the control word that ends the program.
* The file that includes this one defines COUNT (1-65535). One round is
* 28723 instructions: LDX, 16 x (LDB, 256 x 7, CMPX, BCS), LEAY, BNE.

         ORG   $CD00
COLD     LDS   #$C000
         LDY   #COUNT
ROUND    LDX   #$2000
L1       LDB   #0
L2       LDA   ,X
         ADDA  #3
         STA   ,X+
         PSHS  A,B
         PULS  A,B
         DECB
         BNE   L2
         CMPX  #$3000
         BCS   L1
         LEAY  -1,Y
         BNE   ROUND
         INCLUDE leave.asm
         END
