* The load/store/branch mix the core is judged by. It starts with X at $2000, walks
* $2000-$2FFF (256 x 7 instructions for each value of B) and falls through once X
* reaches $3000. bench/guest_loops.h and bench/compute.asm both include it.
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
