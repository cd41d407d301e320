* Routines for the runner's tests: some do what their name says, the rest fail in the ways a test
* must report (a wrong result, a loop that never ends, SWI, an undefined opcode, a routine that
* does not come back).
         INCLUDE "ports.inc"
         ORG   $1000
DOUBLE   ASLA
         RTS
SPIN     BRA   SPIN
TRAP     SWI
         RTS
BADOP    FCB   $01
         RTS
GREET    LDX   #HELLO
GREET1   LDA   ,X+
         BEQ   GREET2
         STA   CONDAT
         BRA   GREET1
GREET2   RTS
PRINTA   TST   PROPEN
         TST   PRPUT
         RTS
SLOW     LDB   #200
SLOW1    DECB
         BNE   SLOW1
         RTS
FILL     LDX   #BUFFER
         LDA   #$AA
FILL1    STA   ,X+
         CMPX  #BUFFER+4
         BNE   FILL1
         RTS
ESCAPE   LEAS  2,S
         RTS
QUIT     LDX   #WINDOWS
QUIT1    LDA   ,X+
         BEQ   QUIT2
         STA   WORDWIN
         BRA   QUIT1
QUIT2    BRA   QUIT2
HELLO    FCC   "hello"
         FCB   0
WINDOWS  FCC   "WINDOWS"
         FCB   0
BUFFER   RMB   4
