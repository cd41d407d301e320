* A small threaded-code interpreter of a Forth-like language, run as a benchmark guest. Its
* source comes in as typed keys: the console is polled for every character. Compiled words are
* lists of code-field addresses; NEXT takes the next one at IP (Y) and jumps through the code
* field it names. The data stack is on U, the return stack on S. The words CHECK and RESET of
* the source count a test as passed (GOODRUNS) or failed (BADRUNS) and forget what the source
* defined, so the same source can be typed again and again. An unknown word or a stack gone
* below its bottom counts as a failure and starts the interpreter afresh.

         INCLUDE "ports.inc"
GOODRUNS EQU   $0100
BADRUNS  EQU   $0102
HERE     EQU   $0104          ; the next free byte of the dictionary
LATEST   EQU   $0106          ; the newest header
STATE    EQU   $0108          ; 0 interpreting, 1 compiling
WBUF     EQU   $0110          ; the word read: its length, then its characters
EXECBUF  EQU   $0150          ; the thread an interpreted word runs in: it, then BACK
DSTACK   EQU   $0800          ; the data stack grows down from here
RSTACK   EQU   $0A00
USERDICT EQU   $2000
F_IMMED  EQU   $80
NAMEMASK EQU   $1F

NEXT     MACRO
         LDX   ,Y++
         JMP   [,X]
         ENDM

         ORG   $1000
START    LDD   #0
         STD   GOODRUNS
         STD   BADRUNS
COLD     LDD   #USERDICT
         STD   HERE
         LDD   #LASTWORD
         STD   LATEST
         CLR   STATE
         CLR   STATE+1
QUIT     LDS   #RSTACK
         LDU   #DSTACK

* The outer interpreter: a word, found and run (or compiled), or a number, pushed (or compiled).
INTERP   CMPU  #DSTACK
         BHI   FAIL
         JSR   WORD
         JSR   FIND
         BEQ   INUM
         TST   STATE+1
         BEQ   IEXEC
         TSTA
         BMI   IEXEC          ; an immediate word runs while compiling too
         JSR   COMMA
         BRA   INTERP
IEXEC    STX   EXECBUF
         LDX   #BACK
         STX   EXECBUF+2
         LDY   #EXECBUF
         NEXT
INUM     JSR   NUMBER
         BCS   FAIL
         TST   STATE+1
         BEQ   IPUSH
         PSHS  D
         LDX   #C_LIT
         JSR   COMMA
         PULS  X
         JSR   COMMA
         BRA   INTERP
IPUSH    STD   ,--U
         BRA   INTERP

FAIL     LDD   BADRUNS
         ADDD  #1
         STD   BADRUNS
         BRA   COLD

* X stored at HERE, which moves on.
COMMA    PSHS  Y
         LDY   HERE
         STX   ,Y++
         STY   HERE
         PULS  Y,PC

* The next key, waited for.
KEY      LDA   CONST
         BITA  #$01
         BEQ   KEY
         LDA   CONDAT
         RTS

* The next word of the source into WBUF; blanks and line ends before it are skipped.
WORD     JSR   KEY
         CMPA  #' '
         BLS   WORD
         LDX   #WBUF+1
         CLRB
WD1      STA   ,X+
         INCB
         CMPB  #31
         BHS   FAILJ
         JSR   KEY
         CMPA  #' '
         BHI   WD1
         STB   WBUF
         RTS
FAILJ    JMP   FAIL

* The word in WBUF in the dictionary: X its code field and A its flags byte, Z clear; Z set when
* it is not there.
FIND     LDY   LATEST
FD1      LDA   2,Y
         ANDA  #NAMEMASK
         CMPA  WBUF
         BNE   FD3
         LEAX  3,Y
         PSHS  Y
         LDY   #WBUF+1
         TFR   A,B
FD2      LDA   ,X+
         CMPA  ,Y+
         BNE   FD4
         DECB
         BNE   FD2
         PULS  Y
         LDA   2,Y            ; never 0: a name has a length
         RTS
FD4      PULS  Y
FD3      LDY   ,Y
         BNE   FD1
         RTS

* The word in WBUF as a decimal number, a minus sign allowed: D, carry clear; carry set when it
* is not one.
NUMBER   LDX   #WBUF+1
         LDB   WBUF
         CLR   NEGATIVE
         LDA   ,X
         CMPA  #'-'
         BNE   NM0
         COM   NEGATIVE
         LEAX  1,X
         DECB
         BEQ   NMBAD
NM0      STB   COUNT
         LDD   #0
         STD   VALUE
NM1      LDB   ,X+
         SUBB  #'0'
         CMPB  #9
         BHI   NMBAD
         PSHS  B
         LDD   VALUE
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
         STD   VALUE
         DEC   COUNT
         BNE   NM1
         TST   NEGATIVE
         BEQ   NM2
         COMA
         COMB
         ADDD  #1
NM2      ANDCC #$FE
         RTS
NMBAD    ORCC  #$01
         RTS

* ---- the code of colon definitions, and the way back to the outer interpreter ----

DOCOL    PSHS  Y
         LEAY  2,X
         NEXT
BACK     FDB   *+2
         JMP   INTERP

* ---- the dictionary: link, length and flags, name, code field, then the body ----

H_EXIT   FDB   0
         FCB   4
         FCC   "EXIT"
C_EXIT   FDB   *+2
         PULS  Y
         NEXT

H_LIT    FDB   H_EXIT
         FCB   5
         FCC   "(LIT)"
C_LIT    FDB   *+2
         LDD   ,Y++
         STD   ,--U
         NEXT

H_DUP    FDB   H_LIT
         FCB   3
         FCC   "DUP"
C_DUP    FDB   *+2
         LDD   ,U
         STD   ,--U
         NEXT

H_DROP   FDB   H_DUP
         FCB   4
         FCC   "DROP"
C_DROP   FDB   *+2
         LEAU  2,U
         NEXT

H_SWAP   FDB   H_DROP
         FCB   4
         FCC   "SWAP"
C_SWAP   FDB   *+2
         LDD   ,U
         LDX   2,U
         STD   2,U
         STX   ,U
         NEXT

H_OVER   FDB   H_SWAP
         FCB   4
         FCC   "OVER"
C_OVER   FDB   *+2
         LDD   2,U
         STD   ,--U
         NEXT

H_PLUS   FDB   H_OVER
         FCB   1
         FCC   "+"
C_PLUS   FDB   *+2
         LDD   ,U++
         ADDD  ,U
         STD   ,U
         NEXT

H_MINUS  FDB   H_PLUS
         FCB   1
         FCC   "-"
C_MINUS  FDB   *+2
         LDD   2,U
         SUBD  ,U++
         STD   ,U
         NEXT

* The low 16 bits of the product, from three 8 x 8 ones.
H_STAR   FDB   H_MINUS
         FCB   1
         FCC   "*"
C_STAR   FDB   *+2
         LDA   1,U
         LDB   3,U
         MUL
         PSHS  D
         LDA   1,U
         LDB   2,U
         MUL
         ADDB  ,S
         STB   ,S
         LDA   ,U
         LDB   3,U
         MUL
         ADDB  ,S
         STB   ,S
         PULS  D
         LEAU  2,U
         STD   ,U
         NEXT

H_EQUAL  FDB   H_STAR
         FCB   1
         FCC   "="
C_EQUAL  FDB   *+2
         LDD   ,U++
         CMPD  ,U
         BEQ   TRUE
FALSE    LDD   #0
         STD   ,U
         NEXT
TRUE     LDD   #-1
         STD   ,U
         NEXT

H_LESS   FDB   H_EQUAL
         FCB   1
         FCC   "<"
C_LESS   FDB   *+2
         LDD   2,U
         CMPD  ,U++
         BLT   TRUE
         BRA   FALSE

H_INC    FDB   H_LESS
         FCB   2
         FCC   "1+"
C_INC    FDB   *+2
         LDD   ,U
         ADDD  #1
         STD   ,U
         NEXT

H_0BR    FDB   H_INC
         FCB   9
         FCC   "(0BRANCH)"
C_0BR    FDB   *+2
         LDD   ,U++
         BEQ   JUMP
         LEAY  2,Y
         NEXT
JUMP     LDY   ,Y
         NEXT

* The loop's index on top of the return stack, its limit under it.
H_PDO    FDB   H_0BR
         FCB   4
         FCC   "(DO)"
C_PDO    FDB   *+2
         PULU  D,X
         PSHS  D,X
         NEXT

H_PLOOP  FDB   H_PDO
         FCB   6
         FCC   "(LOOP)"
C_PLOOP  FDB   *+2
         LDD   ,S
         ADDD  #1
         STD   ,S
         CMPD  2,S
         BLT   JUMP
         LEAS  4,S
         LEAY  2,Y
         NEXT

H_I      FDB   H_PLOOP
         FCB   1
         FCC   "I"
C_I      FDB   *+2
         LDD   ,S
         STD   ,--U
         NEXT

* A flag of -1 counts a passed test, anything else a failed one.
H_CHECK  FDB   H_I
         FCB   5
         FCC   "CHECK"
C_CHECK  FDB   *+2
         LDD   ,U++
         CMPD  #-1
         BNE   CHBAD
         LDD   GOODRUNS
         ADDD  #1
         STD   GOODRUNS
         NEXT
CHBAD    LDD   BADRUNS
         ADDD  #1
         STD   BADRUNS
         NEXT

* Forgets every word the source defined; the data stack must be empty by then.
H_RESET  FDB   H_CHECK
         FCB   5
         FCC   "RESET"
C_RESET  FDB   *+2
         CMPU  #DSTACK
         LBNE  FAIL
         JMP   COLD

H_COLON  FDB   H_RESET
         FCB   1
         FCC   ":"
C_COLON  FDB   *+2
         JSR   WORD
         LDX   HERE
         STX   NEWWORD
         LDD   LATEST
         STD   ,X++
         LDB   WBUF
         STB   ,X+
         PSHS  Y
         LDY   #WBUF+1
CO1      LDA   ,Y+
         STA   ,X+
         DECB
         BNE   CO1
         PULS  Y
         LDD   #DOCOL
         STD   ,X++
         STX   HERE
         LDD   #1
         STD   STATE
         NEXT

H_SEMI   FDB   H_COLON
         FCB   F_IMMED+1
         FCC   ";"
C_SEMI   FDB   *+2
         LDX   #C_EXIT
         JSR   COMMA
         LDD   NEWWORD
         STD   LATEST
         LDD   #0
         STD   STATE
         NEXT

H_DO     FDB   H_SEMI
         FCB   F_IMMED+2
         FCC   "DO"
C_DO     FDB   *+2
         LDX   #C_PDO
         JSR   COMMA
         LDD   HERE
         STD   ,--U
         NEXT

H_LOOP   FDB   H_DO
         FCB   F_IMMED+4
         FCC   "LOOP"
C_LOOP   FDB   *+2
         LDX   #C_PLOOP
         JSR   COMMA
         LDX   ,U++
         JSR   COMMA
         NEXT

H_IF     FDB   H_LOOP
         FCB   F_IMMED+2
         FCC   "IF"
C_IF     FDB   *+2
         LDX   #C_0BR
         JSR   COMMA
         LDD   HERE
         STD   ,--U
         LDX   #0
         JSR   COMMA
         NEXT

LASTWORD EQU   *
H_THEN   FDB   H_IF
         FCB   F_IMMED+4
         FCC   "THEN"
C_THEN   FDB   *+2
         LDX   ,U++
         LDD   HERE
         STD   ,X
         NEXT

NEGATIVE EQU   $010A
COUNT    EQU   $010B
VALUE    EQU   $010C
NEWWORD  EQU   $010E
         END   START
