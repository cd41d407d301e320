* Console, text and number routines of the monitor. Unless a routine says
* otherwise it keeps every register except the ones it returns.

* GETCH: wait for a console character and return it in A.
GETCH    LDA   CONST
         BITA  #$01
         BEQ   GETCH
         LDA   CONDAT
         RTS

* PUTCH: write A to the console.
PUTCH    STA   CONDAT
         RTS

SPACE    PSHS  A
         LDA   #SPC
         STA   CONDAT
         PULS  A,PC

CRLF     PSHS  A
         LDA   #CR
         STA   CONDAT
         LDA   #LF
         STA   CONDAT
         PULS  A,PC

* PUTS: print the zero-ended text at X; X is left past the zero.
PUTS     PSHS  A
PUTS1    LDA   ,X+
         BEQ   PUTS2
         STA   CONDAT
         BRA   PUTS1
PUTS2    PULS  A,PC

* PRINTI: print the zero-ended text that follows the JSR, then continue
* after it.
PRINTI   PSHS  X,A
         LDX   3,S
PRI1     LDA   ,X+
         BEQ   PRI2
         STA   CONDAT
         BRA   PRI1
PRI2     STX   3,S
         PULS  A,X,PC

* PUTPAD: print the text at X, then blanks up to B characters in all.
PUTPAD   PSHS  A
PP1      LDA   ,X+
         BEQ   PP2
         STA   CONDAT
         DECB
         BRA   PP1
PP2      TSTB
         BLE   PP3
         JSR   SPACE
         DECB
         BRA   PP2
PP3      PULS  A,PC

* PUTHEX2: A as two hex digits. PUTHEX4: D as four.
PUTHEX2  PSHS  A
         LSRA
         LSRA
         LSRA
         LSRA
         BSR   HEXDIG
         LDA   ,S
         ANDA  #$0F
         BSR   HEXDIG
         PULS  A,PC
HEXDIG   ADDA  #$30
         CMPA  #$39
         BLS   HEXDIG1
         ADDA  #7
HEXDIG1  STA   CONDAT
         RTS
PUTHEX4  PSHS  B,A
         BSR   PUTHEX2
         LDA   1,S
         BSR   PUTHEX2
         PULS  A,B,PC

* PRDEC: D as an unsigned decimal number without leading zeros.
PRDEC    PSHS  X,B,A
         STD   NUMVAL
         LDX   #POW10
         CLR   PDSEEN
PD1      CLR   TMP
PD2      LDD   NUMVAL
         SUBD  ,X
         BCS   PD3
         STD   NUMVAL
         INC   TMP
         BRA   PD2
PD3      LDA   TMP
         ORA   PDSEEN
         BNE   PD4
         LDD   ,X
         CMPD  #1             ; the units digit shows even when it is zero
         BNE   PD5
PD4      LDA   TMP
         ADDA  #$30
         STA   CONDAT
         STA   PDSEEN
PD5      LEAX  2,X
         LDD   ,X
         BNE   PD1
         PULS  A,B,X,PC
POW10    FDB   10000,1000,100,10,1,0

* PRDRIVE: "Drive n" for the drive in DRIVE, on a new line.
PRDRIVE  PSHS  A
         JSR   CRLF
         JSR   PRINTI
         FCC   "Drive "
         FCB   0
         LDA   DRIVE
         ADDA  #$30
         STA   CONDAT
         PULS  A,PC

* UPCASE: A in upper case if it is a letter.
UPCASE   CMPA  #$61
         BCS   UPC1
         CMPA  #$7A
         BHI   UPC1
         SUBA  #$20
UPC1     RTS

* SKIPBL: move X past blanks.
SKIPBL   PSHS  A
SKB1     LDA   ,X
         CMPA  #SPC
         BNE   SKB2
         LEAX  1,X
         BRA   SKB1
SKB2     PULS  A,PC

* ENDWORD: Z set when A ends a word (a blank or the end of the line).
ENDWORD  CMPA  #SPC
         BEQ   ENDW1
         CMPA  #CR
ENDW1    RTS

* GETHEX: read a hex number of 1-4 digits at X (after blanks) into D and
* move X past it. Carry set when there is none, it is longer, or it runs
* into something that is not a blank or the end of the line.
GETHEX   JSR   SKIPBL
         CLR   NUMVAL
         CLR   NUMVAL+1
         CLR   DIGITS
GH1      LDA   ,X
         BSR   HEXVAL
         BCS   GH3
         LDB   DIGITS
         CMPB  #4
         BCC   NUMBAD
         INC   DIGITS
         LDB   #4
GH2      ASL   NUMVAL+1
         ROL   NUMVAL
         DECB
         BNE   GH2
         ORA   NUMVAL+1
         STA   NUMVAL+1
         LEAX  1,X
         BRA   GH1
GH3      TST   DIGITS
         BEQ   NUMBAD
NUMEND   LDA   ,X
         BSR   ENDWORD
         BNE   NUMBAD
         LDD   NUMVAL
         ANDCC #$FE
         RTS
NUMBAD   ORCC  #$01
         RTS

* HEXVAL: the value 0-15 of the hex digit in A; carry set if it is none.
HEXVAL   CMPA  #$30
         BCS   HVBAD
         CMPA  #$39
         BLS   HVDIG
         BSR   UPCASE
         CMPA  #$41
         BCS   HVBAD
         CMPA  #$46
         BHI   HVBAD
         SUBA  #$37
         ANDCC #$FE
         RTS
HVDIG    SUBA  #$30
         ANDCC #$FE
         RTS
HVBAD    ORCC  #$01
         RTS

* GETBYTE: a hex number at X that fits a byte, in B. Carry set if not.
GETBYTE  BSR   GETHEX
         BCS   GBY1
         TSTA
         BEQ   GBY1
         ORCC  #$01
GBY1     RTS

* GETDEC: read a decimal number 0-255 at X (after blanks) into B and move
* X past it; carry set as for GETHEX.
GETDEC   JSR   SKIPBL
         CLR   NUMVAL
         CLR   NUMVAL+1
         CLR   DIGITS
GD1      LDA   ,X
         CMPA  #$30
         BCS   GD2
         CMPA  #$39
         BHI   GD2
         SUBA  #$30
         STA   TMP
         INC   DIGITS
         LDA   NUMVAL+1
         LDB   #10
         MUL
         ADDB  TMP
         ADCA  #0
         TSTA
         BNE   NUMBAD         ; above 255
         STB   NUMVAL+1
         LEAX  1,X
         BRA   GD1
GD2      TST   DIGITS
         BEQ   NUMBAD
         BRA   NUMEND         ; D = NUMVAL, the value in B

* PEEK: A = the byte at X, or carry set when X is a service port, which
* must not be read just to look at it (a read there is a disk or printer
* operation, or takes a key).
PEEK     CMPX  #PORTLO
         BCS   PEEK1
         CMPX  #PORTHI
         BCC   PEEK1
         ORCC  #$01
         RTS
PEEK1    LDA   ,X
         ANDCC #$FE
         RTS

* INPORTS: carry set when X lies in the service port block.
INPORTS  CMPX  #PORTLO
         BCS   INP1
         CMPX  #PORTHI
         BCC   INP1
         ORCC  #$01
         RTS
INP1     ANDCC #$FE
         RTS

* DUMP: COUNT bytes from ADDR, 16 to a line, hex then ASCII, each line
* headed by SHOWADR. Port addresses show as -- and are not read.
DUMP     LDD   COUNT
         LBEQ  DUEND
DULINE   LDD   COUNT
         CMPD  #16
         BCC   DU16
         STB   LINECNT
         BRA   DU2
DU16     LDB   #16
         STB   LINECNT
DU2      JSR   CRLF
         LDD   SHOWADR
         JSR   PUTHEX4
         JSR   PRINTI
         FCC   ": "
         FCB   0
         LDX   ADDR
         CLRB
DU3      CMPB  LINECNT
         BCC   DU3PAD
         JSR   PEEK
         BCS   DU3PORT
         JSR   PUTHEX2
         BRA   DU3SP
DU3PORT  JSR   PRINTI
         FCC   "--"
         FCB   0
DU3SP    JSR   SPACE
         LEAX  1,X
         INCB
         CMPB  #16
         BCS   DU3
         BRA   DU4
DU3PAD   JSR   PRINTI
         FCC   "   "
         FCB   0
         INCB
         CMPB  #16
         BCS   DU3PAD
DU4      JSR   SPACE
         LDX   ADDR
         CLRB
DU5      JSR   PEEK
         BCS   DU5DOT
         CMPA  #SPC
         BCS   DU5DOT
         CMPA  #$7E
         BLS   DU5CH
DU5DOT   LDA   #$2E
DU5CH    JSR   PUTCH
         LEAX  1,X
         INCB
         CMPB  LINECNT
         BCS   DU5
         STX   ADDR
         LDD   SHOWADR
         ADDB  LINECNT
         ADCA  #0
         STD   SHOWADR
         LDD   COUNT
         SUBB  LINECNT
         SBCA  #0
         STD   COUNT
         LBNE  DULINE
DUEND    RTS

* SHOWREGS: print the register frame at X (CC A B DP X Y U, then PC when
* SHOWPC is set) on a new line, with S taken from REGSP.
SHOWREGS JSR   CRLF
         TST   SHOWPC
         BEQ   SR1
         JSR   PRINTI
         FCC   "PC="
         FCB   0
         LDD   10,X
         JSR   PUTHEX4
         JSR   SPACE
SR1      JSR   PRINTI
         FCC   "A="
         FCB   0
         LDA   1,X
         JSR   PUTHEX2
         JSR   PRINTI
         FCC   " B="
         FCB   0
         LDA   2,X
         JSR   PUTHEX2
         JSR   PRINTI
         FCC   " X="
         FCB   0
         LDD   4,X
         JSR   PUTHEX4
         JSR   PRINTI
         FCC   " Y="
         FCB   0
         LDD   6,X
         JSR   PUTHEX4
         JSR   PRINTI
         FCC   " U="
         FCB   0
         LDD   8,X
         JSR   PUTHEX4
         JSR   PRINTI
         FCC   " S="
         FCB   0
         LDD   REGSP
         JSR   PUTHEX4
         JSR   PRINTI
         FCC   " DP="
         FCB   0
         LDA   3,X
         JSR   PUTHEX2
         JSR   PRINTI
         FCC   " CC="
         FCB   0
         LDA   ,X
         JSR   PUTHEX2
         JSR   SPACE
         LDY   #FLAGS         ; one letter per set flag, a dot per clear one
         LDB   #8
SR2      ASLA
         PSHS  A
         LDA   ,Y+
         BCS   SR3
         LDA   #$2E
SR3      JSR   PUTCH
         PULS  A
         DECB
         BNE   SR2
         RTS
FLAGS    FCC   "EFHINZVC"
