* A compute-bound guest: the load/store/branch mix of the core benchmark, run
* COUNT times over 0x2000-0x2FFF, then the control word that ends the program.
* The file that includes this one defines COUNT (1-65535). One round is
* 28723 instructions: LDX, 16 x (LDB, 256 x 7, CMPX, BCS), LEAY, BNE.

         INCLUDE "ports.inc"
         ORG   $CD00
COLD     LDS   #$C000
         LDY   #COUNT
ROUND    LDX   #$2000
         INCLUDE mix.asm
         LEAY  -1,Y
         BNE   ROUND
         INCLUDE leave.asm
         END
