* An output-bound guest: LINES lines of 80 characters (78 shown, then CR LF),
* each "LINE nnnnn " and a run of letters that shifts with the line, then the
* control word that ends the program. The file that includes this one defines
* LINES (1-65535).
         INCLUDE "ports.inc"
CR       EQU   $0D
LF       EQU   $0A

         ORG   $CD00
COLD     LDS   #$C000
         LDY   #0              ; line number
LINE     LDX   #TAG
TAGOUT   LDA   ,X+
         BEQ   NUMBER
         STA   CONDAT
         BRA   TAGOUT
* Five decimal digits of Y, by repeated subtraction of the powers of ten.
NUMBER   TFR   Y,D
         LDX   #POWERS
DIGIT    LDU   #0
DIGIT1   CMPD  ,X
         BCS   DIGIT2
         SUBD  ,X
         LEAU  1,U
         BRA   DIGIT1
DIGIT2   PSHS  D
         TFR   U,D
         ADDB  #'0
         STB   CONDAT
         PULS  D
         LEAX  2,X
         CMPX  #POWEND
         BNE   DIGIT
         LDA   #$20
         STA   CONDAT
* 67 letters, starting at the letter of the line number modulo 26.
         TFR   Y,D
MOD26    CMPD  #26
         BCS   LETTERS
         SUBD  #26
         BRA   MOD26
LETTERS  ADDB  #'A
         LDA   #67
         PSHS  A
LETTER1  STB   CONDAT
         INCB
         CMPB  #'Z+1
         BNE   LETTER2
         LDB   #'A
LETTER2  DEC   ,S
         BNE   LETTER1
         LEAS  1,S
         LDA   #CR
         STA   CONDAT
         LDA   #LF
         STA   CONDAT
         LEAY  1,Y
         CMPY  #LINES
         BNE   LINE
         INCLUDE leave.asm
TAG      FCC   "LINE "
         FCB   0
POWERS   FDB   10000,1000,100,10,1
POWEND   EQU   *
         END
