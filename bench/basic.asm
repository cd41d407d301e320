* A small interpreter of a BASIC-like language, run as a benchmark guest: the program below is
* kept as text, each statement's keyword is looked up in a table of names as it is met, numbers
* are read from the text each time, variables A-Z are 16-bit integers, GOTO and GOSUB search
* the lines from the top, and the console is polled for a break key before every statement.
* Each round runs the program to END, checks its two results and counts the round in GOODRUNS
* or BADRUNS; a round that meets an error or a break counts as bad. Then it starts again.

         INCLUDE "ports.inc"
GOODRUNS EQU   $0100          ; rounds with the right results
BADRUNS  EQU   $0102          ; rounds with a wrong result, an error or a break
VARS     EQU   $0200          ; A-Z, two bytes each
TARGET   EQU   $0240          ; GOTO: the line looked for
RIGHT    EQU   $0242          ; IF: the right-hand value
DIVISOR  EQU   $0244
QUOT     EQU   $0246
DIGIT    EQU   $0248
SEEN     EQU   $0249
STACK    EQU   $8000
CR       EQU   $0D
LF       EQU   $0A
BREAKKEY EQU   $03
WANT_S   EQU   10670          ; 1*1 + ... + 100*100, in 16 bits
WANT_T   EQU   150            ; the sum of (1000/J) mod 7 for J = 1..39

         ORG   $1000
START    LDS   #STACK
         LDD   #0
         STD   GOODRUNS
         STD   BADRUNS
ROUND    LDS   #STACK
         LDX   #VARS
         LDB   #52
CLEAR    CLR   ,X+
         DECB
         BNE   CLEAR
         LDX   #PROGRAM

* X at a line: its number (0 after the last line), then its text up to a CR.
RUNLINE  LDD   ,X
         LBEQ  FAULT          ; ran off the end without END
         LEAY  2,X
STMT     JSR   BREAK
         JSR   SKIPSP
         JSR   KEYWORD
         LBCS  FAULT
         CMPB  #STATEMENTS
         LBHS  FAULT          ; THEN is not a statement
         LDX   #HANDLERS
         ASLB
         JMP   [B,X]
ENDST    JSR   SKIPSP
         LDA   ,Y+
         CMPA  #':'
         BEQ   STMT
         CMPA  #CR
         LBNE  FAULT
         TFR   Y,X
         BRA   RUNLINE

FAULT    LDS   #STACK
         LDD   BADRUNS
         ADDD  #1
         STD   BADRUNS
         JMP   ROUND

* A waiting key is read; the break key stops the program.
BREAK    LDA   CONST
         BITA  #$01
         BEQ   BREAK1
         LDA   CONDAT
         CMPA  #BREAKKEY
         LBEQ  FAULT
BREAK1   RTS

* Y past any blanks; D is kept.
SKIPSP   PSHS  A
SKIP1    LDA   ,Y
         CMPA  #' '
         BNE   SKIP2
         LEAY  1,Y
         BRA   SKIP1
SKIP2    PULS  A,PC

* The keyword at Y: B its number and Y past it, carry clear; carry set when there is none.
KEYWORD  LDX   #KEYTAB
         CLRB
KW1      LDA   ,X
         CMPA  #$FF
         BEQ   KWNONE
         PSHS  Y
KW2      LDA   ,X+
         BEQ   KWHIT
         CMPA  ,Y+
         BEQ   KW2
         PULS  Y
KW3      LDA   ,X+
         BNE   KW3
         INCB
         BRA   KW1
KWHIT    LEAS  2,S
         ANDCC #$FE
         RTS
KWNONE   ORCC  #$01
         RTS

* ---- statements: each ends with JMP ENDST, Y after what it read ----

DOLET    JSR   SKIPSP
         JSR   VARADDR
         PSHS  X
         JSR   SKIPSP
         LDA   ,Y+
         CMPA  #'='
         LBNE  FAULT
         JSR   EXPR
         PULS  X
         STD   ,X
         JMP   ENDST

DOPRINT  JSR   EXPR
         JSR   PRNUM
         LDA   #CR
         STA   CONDAT
         LDA   #LF
         STA   CONDAT
         JMP   ENDST

DOIF     JSR   EXPR
         PSHS  D
         JSR   SKIPSP
         LDA   ,Y+
         PSHS  A
         JSR   EXPR
         STD   RIGHT
         PULS  A,X
         CMPA  #'='
         BEQ   IFEQ
         CMPA  #'<'
         BEQ   IFLT
         CMPA  #'>'
         LBNE  FAULT
         CMPX  RIGHT
         BGT   IFTRUE
         BRA   DOREM
IFEQ     CMPX  RIGHT
         BEQ   IFTRUE
         BRA   DOREM
IFLT     CMPX  RIGHT
         BLT   IFTRUE
* A false IF skips the rest of its line, as REM does.
DOREM    LDA   ,Y+
         CMPA  #CR
         BNE   DOREM
         LEAY  -1,Y
         JMP   ENDST
IFTRUE   JSR   SKIPSP
         JSR   KEYWORD
         LBCS  FAULT
         CMPB  #THEN
         LBNE  FAULT

DOGOTO   JSR   EXPR
GOLINE   STD   TARGET
         LDX   #PROGRAM
GL1      LDD   ,X
         LBEQ  FAULT
         CMPD  TARGET
         BEQ   GL3
         LEAX  2,X
GL2      LDA   ,X+
         CMPA  #CR
         BNE   GL2
         BRA   GL1
GL3      JMP   RUNLINE

DOGOSUB  JSR   EXPR
         PSHS  Y              ; where RETURN carries on
         BRA   GOLINE

DORETURN CMPS  #STACK
         LBHS  FAULT
         PULS  Y
         JMP   ENDST

* END checks the results and starts the next round.
DOEND    LDD   VARS+2*('S'-'A')
         CMPD  #WANT_S
         LBNE  FAULT
         LDD   VARS+2*('T'-'A')
         CMPD  #WANT_T
         LBNE  FAULT
         LDD   GOODRUNS
         ADDD  #1
         STD   GOODRUNS
         JMP   ROUND

* ---- expressions: D the value, Y past the text. The value so far stays on the stack while
* the next operator is looked at, which takes A.

EXPR     JSR   TERM
         PSHS  D
EX1      JSR   SKIPSP
         LDA   ,Y
         CMPA  #'+'
         BEQ   EXADD
         CMPA  #'-'
         BEQ   EXSUB
         PULS  D,PC
EXADD    LEAY  1,Y
         JSR   TERM
         ADDD  ,S
         STD   ,S
         BRA   EX1
EXSUB    LEAY  1,Y
         JSR   TERM
         PSHS  D
         LDD   2,S
         SUBD  ,S++
         STD   ,S
         BRA   EX1

TERM     JSR   FACTOR
         PSHS  D
TE1      JSR   SKIPSP
         LDA   ,Y
         CMPA  #'*'
         BEQ   TEMUL
         CMPA  #'/'
         BEQ   TEDIV
         PULS  D,PC
* The low 16 bits of left * right: three 8 x 8 products.
TEMUL    LEAY  1,Y
         JSR   FACTOR
         PSHS  D              ; ,S right, 2,S left
         LDA   1,S
         LDB   3,S
         MUL
         PSHS  D              ; the low product; right at 2,S, left at 4,S
         LDA   3,S
         LDB   4,S
         MUL
         ADDB  ,S
         STB   ,S
         LDA   2,S
         LDB   5,S
         MUL
         ADDB  ,S
         STB   ,S
         PULS  D
         LEAS  2,S
         STD   ,S
         BRA   TE1
TEDIV    LEAY  1,Y
         JSR   FACTOR
         STD   DIVISOR
         LDD   ,S
         JSR   DIV16
         STD   ,S
         BRA   TE1

FACTOR   JSR   SKIPSP
         LDA   ,Y
         CMPA  #'('
         BEQ   FAPAR
         CMPA  #'-'
         BEQ   FANEG
         CMPA  #'A'
         BLO   NUMBER
         CMPA  #'Z'
         LBHI  FAULT
         JSR   VARADDR
         LDD   ,X
         RTS
FAPAR    LEAY  1,Y
         JSR   EXPR
         JSR   SKIPSP
         PSHS  A
         LDA   ,Y+
         CMPA  #')'
         PULS  A
         LBNE  FAULT
         RTS
FANEG    LEAY  1,Y
         JSR   FACTOR
         COMA
         COMB
         ADDD  #1
         RTS

* A decimal number at Y; none at all is an error.
NUMBER   LDB   ,Y
         SUBB  #'0'
         CMPB  #9
         LBHI  FAULT
         LDX   #0
NU1      LDB   ,Y
         SUBB  #'0'
         CMPB  #9
         BHI   NU2
         LEAY  1,Y
         PSHS  B
         TFR   X,D
         ASLB
         ROLA
         PSHS  D
         ASLB
         ROLA
         ASLB
         ROLA
         ADDD  ,S++
         ADDB  ,S+
         ADCA  #0
         TFR   D,X
         BRA   NU1
NU2      TFR   X,D
         RTS

* The variable named at Y: X its cell, Y past the letter.
VARADDR  LDB   ,Y+
         SUBB  #'A'
         CMPB  #25
         LBHI  FAULT
         ASLB
         LDX   #VARS
         ABX
         RTS

* D := D / DIVISOR, unsigned, by shifts and subtractions.
DIV16    STD   QUOT
         LDD   #0
         LDX   #16
DV1      ASL   QUOT+1
         ROL   QUOT
         ROLB
         ROLA
         CMPD  DIVISOR
         BLO   DV2
         SUBD  DIVISOR
         INC   QUOT+1
DV2      LEAX  -1,X
         BNE   DV1
         LDD   QUOT
         RTS

* D in decimal on the console, a minus sign first when it is negative.
PRNUM    TSTA
         BPL   PN1
         PSHS  D
         LDA   #'-'
         STA   CONDAT
         PULS  D
         COMA
         COMB
         ADDD  #1
PN1      LDX   #POWERS
         CLR   SEEN
PN2      CLR   DIGIT
PN3      CMPD  ,X
         BLO   PN4
         SUBD  ,X
         INC   DIGIT
         BRA   PN3
PN4      PSHS  D
         LDA   DIGIT
         BNE   PN5
         TST   SEEN
         BNE   PN5
         CMPX  #POWERS+8      ; the units digit always shows
         BNE   PN6
PN5      ADDA  #'0'
         STA   CONDAT
         INC   SEEN
PN6      PULS  D
         LEAX  2,X
         CMPX  #POWERS+10
         BNE   PN2
         RTS
POWERS   FDB   10000,1000,100,10,1

* The keywords: the statements in the order of HANDLERS, then THEN.
KEYTAB   FCC   "PRINT"
         FCB   0
         FCC   "LET"
         FCB   0
         FCC   "IF"
         FCB   0
         FCC   "GOTO"
         FCB   0
         FCC   "GOSUB"
         FCB   0
         FCC   "RETURN"
         FCB   0
         FCC   "REM"
         FCB   0
         FCC   "END"
         FCB   0
         FCC   "THEN"
         FCB   0
         FCB   $FF
STATEMENTS EQU 8
THEN     EQU   8
HANDLERS FDB   DOPRINT,DOLET,DOIF,DOGOTO,DOGOSUB,DORETURN,DOREM,DOEND

PROGRAM  FDB   10
         FCC   "REM SQUARES, THEN A TABLE OF REMAINDERS"
         FCB   CR
         FDB   20
         FCC   "LET S=0:LET I=1"
         FCB   CR
         FDB   30
         FCC   "LET S=S+I*I:LET I=I+1"
         FCB   CR
         FDB   40
         FCC   "IF I<101 THEN 30"
         FCB   CR
         FDB   50
         FCC   "LET T=0:LET J=1"
         FCB   CR
         FDB   60
         FCC   "GOSUB 200"
         FCB   CR
         FDB   70
         FCC   "LET J=J+1:IF J<40 THEN 60"
         FCB   CR
         FDB   80
         FCC   "PRINT S:PRINT T"
         FCB   CR
         FDB   90
         FCC   "END"
         FCB   CR
         FDB   200
         FCC   "LET Q=1000/J:LET T=T+Q-(Q/7)*7"
         FCB   CR
         FDB   210
         FCC   "RETURN"
         FCB   CR
         FDB   0
         END   START
