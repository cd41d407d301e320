* The monitor's commands. Each is called with X at its first argument.

* ---- HELP ----
CMDHELP  JSR   NOMORE
         JSR   CRLF
         JSR   PRINTI
         FCC   "Commands, in either case:"
         FCB   0
         LDY   #CMDTAB
         CLR   COL
HL1      LDX   ,Y
         BEQ   HL4
         LDB   #18
         TST   COL
         BNE   HL2
         JSR   CRLF
HL2      JSR   PUTPAD
         LDX   4,Y
         CLRB                 ; the right column is not padded: 80 characters would wrap
         TST   COL
         BNE   HL3
         LDB   #22
HL3      JSR   PUTPAD
         COM   COL
         LEAY  6,Y
         BRA   HL1
HL4      JSR   CRLF
         JSR   PRINTI
         FCC   "addr len byte: hex   d: drive 0-3   t s: track, sector (decimal)"
         FCB   0
         RTS

* ---- DATE ----
CMDDATE  JSR   NOMORE
         LDA   DATEMON
         BEQ   DANONE
         CMPA  #12
         BHI   DANONE
         LDB   DATEDAY
         BEQ   DANONE
         CMPB  #31
         BHI   DANONE
         JSR   CRLF
         JSR   PRINTI
         FCC   "Date: "
         FCB   0
         CLRA
         JSR   PRDEC
         JSR   SPACE
         LDX   #MONTHS
         LDB   DATEMON
DA1      DECB                 ; skip to the month's name
         BEQ   DA3
DA2      LDA   ,X+
         BNE   DA2
         BRA   DA1
DA3      JSR   PUTS
         JSR   SPACE
         LDB   DATEYR
         CLRA
         ADDD  #1900
         JSR   PRDEC
         RTS
DANONE   JSR   CRLF
         JSR   PRINTI
         FCC   "The date cells hold no date"
         FCB   0
         RTS
MONTHS   FCC   "January"
         FCB   0
         FCC   "February"
         FCB   0
         FCC   "March"
         FCB   0
         FCC   "April"
         FCB   0
         FCC   "May"
         FCB   0
         FCC   "June"
         FCB   0
         FCC   "July"
         FCB   0
         FCC   "August"
         FCB   0
         FCC   "September"
         FCB   0
         FCC   "October"
         FCB   0
         FCC   "November"
         FCB   0
         FCC   "December"
         FCB   0

* ---- ECHO text ----
CMDECHO  JSR   CRLF
ECHO1    LDA   ,X+
         CMPA  #CR
         BEQ   ECHO2
         JSR   PUTCH
         BRA   ECHO1
ECHO2    RTS

* ---- CLS ----
CMDCLS   JSR   NOMORE
         LDA   #ESC
         JSR   PUTCH
         LDA   #$2A           ; ESC * homes the cursor and clears the screen
         JSR   PUTCH
         STA   NONL
         RTS

* ---- CASE ----
CMDCASE  JSR   NOMORE
         STA   CAPSW
         JSR   CRLF
         JSR   PRINTI
         FCC   "CapSwitch toggled"
         FCB   0
         RTS

* ---- MEM addr [len] ----
CMDMEM   JSR   GETHEX
         BCS   CMUSAGE
         STD   ADDR
         STD   SHOWADR
         LDD   #$0040
         STD   COUNT
         JSR   SKIPBL
         LDA   ,X
         CMPA  #CR
         BEQ   MEM1
         JSR   GETHEX
         BCS   CMUSAGE
         STD   COUNT
         JSR   NOMORE
MEM1     JMP   DUMP
CMUSAGE  JMP   USAGE

* ---- SET addr byte... ----
* Every byte is checked before the first one is stored, so a typing error
* leaves memory as it was.
CMDSET   JSR   GETHEX
         BCS   CMUSAGE
         STD   ADDR
         CLR   SETCNT
         LDY   #SETBUF
SET1     JSR   GETBYTE
         BCS   CMUSAGE
         STB   ,Y+
         INC   SETCNT
         JSR   SKIPBL
         LDA   ,X
         CMPA  #CR
         BNE   SET1
         LDX   ADDR
         LDY   #SETBUF
SET2     JSR   INPORTS
         BCS   SETPORT
         LDA   ,Y+
         STA   ,X
         CMPA  ,X
         BNE   SETROM
         LEAX  1,X
         DEC   SETCNT
         BNE   SET2
         RTS
SETPORT  JSR   CRLF
         TFR   X,D
         JSR   PUTHEX4
         JSR   PRINTI
         FCC   " is a service port: not written"
         FCB   0
         RTS
SETROM   JSR   CRLF
         TFR   X,D
         JSR   PUTHEX4
         JSR   PRINTI
         FCC   " is write-protected: not written"
         FCB   0
         RTS

* ---- GO addr ----
* The program is called with JSR; its RTS comes back here and the
* registers it left are shown. Traps come back through TRAP instead.
CMDGO    JSR   GETHEX
         LBCS  USAGE
         STD   ADDR
         JSR   NOMORE
         LDX   ADDR
         JSR   INPORTS
         BCS   GOPORT
         JSR   CRLF
         LDX   ADDR
         JSR   ,X
         LEAS  -2,S           ; no PC in this frame, keep the trap layout
         PSHS  U,Y,X,DP,B,A,CC
         LEAX  12,S
         STX   REGSP
         CLR   SHOWPC
         JSR   CRLF
         JSR   PRINTI
         FCC   "Program returned"
         FCB   0
         TFR   S,X
         JSR   SHOWREGS
         JMP   MAIN
GOPORT   JSR   CRLF
         JSR   PRINTI
         FCC   "No code can run on the service ports"
         FCB   0
         RTS

* ---- drives ----
* PROBE: Z set when DRIVE is mounted. SELECT: make DRIVE the current drive
* or stop with a message.
PROBE    LDX   #DCB
         LDA   DRIVE
         STA   3,X
         TST   DKPROBE        ; TST, not LDB: the port leaves its status in B
         TSTB
         RTS
SELECT   LDX   #DCB
         LDA   DRIVE
         STA   3,X
         TST   DKSEL
         TSTB
         BNE   NOTMNT
         RTS
NOTMNT   JSR   PRDRIVE
         JSR   PRINTI
         FCC   " is not mounted"
         FCB   0
         JMP   MAIN

* GETDRV: a drive number 0-3 at X into DRIVE, else the usage.
GETDRV   JSR   GETDEC
         BCS   GDRBAD
         CMPB  #4
         BCC   GDRBAD
         STB   DRIVE
         RTS
GDRBAD   JMP   USAGE

* GETDTS: drive, track and sector; sectors count from 1.
GETDTS   BSR   GETDRV
         JSR   GETDEC
         BCS   GDRBAD
         STB   TRACK
         JSR   GETDEC
         BCS   GDRBAD
         TSTB
         BEQ   GDRBAD
         STB   SECTOR
         RTS

* PRDTS: "Drive d track t sector s" on a new line.
PRDTS    JSR   PRDRIVE
         JSR   PRINTI
         FCC   " track "
         FCB   0
         LDB   TRACK
         CLRA
         JSR   PRDEC
         JSR   PRINTI
         FCC   " sector "
         FCB   0
         LDB   SECTOR
         CLRA
         JMP   PRDEC

* ---- DRIVES ----
CMDDRV   JSR   NOMORE
         CLR   DRIVE
DRV1     JSR   PRDRIVE
         JSR   PROBE
         BNE   DRV2
         JSR   PRINTI
         FCC   ": mounted"
         FCB   0
         JSR   NAMEAT
         TST   ,X
         BEQ   DRV3
         JSR   SPACE
         JSR   PUTS
         BRA   DRV3
DRV2     JSR   PRINTI
         FCC   ": empty"
         FCB   0
DRV3     INC   DRIVE
         LDA   DRIVE
         CMPA  #4
         BCS   DRV1
         RTS

* ---- MOUNT file d ----
* The host reads "file drive" itself at LINEPTR and says nothing back, so
* the monitor checks the arguments first and probes the drive afterwards.
* With CapSwitch on, a name typed in lower case arrives in upper case: when
* the name as it arrived cannot be opened, it is tried with its letters'
* case swapped back.
CMDMNT   STX   NAMEPTR
         LDA   ,X
         CMPA  #CR
         BEQ   MNTBAD
MNT1     LDA   ,X+
         CMPA  #SPC
         BEQ   MNT2
         CMPA  #CR
         BNE   MNT1
MNTBAD   JMP   USAGE
MNT2     JSR   GETDRV
         JSR   NOMORE
         TST   DKMOUNT
         JSR   PROBE
         BEQ   MNTOK
         BSR   SWAPNAME
         TST   DKMOUNT
         JSR   PROBE
         BEQ   MNTOK
         BSR   SWAPNAME
         JSR   CRLF
         JSR   PRINTI
         FCC   "Cannot open "
         FCB   0
         BSR   PRNAME
         JSR   PRDRIVE
         JSR   PRINTI
         FCC   ": empty"
         FCB   0
         BRA   FORGET         ; the host let the old image go
MNTOK    BSR   KEEPNAME
         JSR   PRDRIVE
         JSR   PRINTI
         FCC   ": mounted "
         FCB   0
         BRA   PRNAME

* NAMEAT: X at DRIVE's entry in DNAMES.
NAMEAT   LDA   DRIVE
         LDB   #NAMELEN
         MUL
         LDX   #DNAMES
         LEAX  D,X
         RTS
FORGET   BSR   NAMEAT
         CLR   ,X
         RTS
* KEEPNAME: the name at NAMEPTR (ended by a blank) becomes DRIVE's; one too
* long for the entry ends in "...".
KEEPNAME BSR   NAMEAT
         LDU   NAMEPTR
         LDB   #NAMELEN-1
KN1      LDA   ,U+
         CMPA  #SPC
         BEQ   KN2
         STA   ,X+
         DECB
         BNE   KN1
         LDA   ,U
         CMPA  #SPC
         BEQ   KN2
         LDA   #$2E
         STA   -3,X
         STA   -2,X
         STA   -1,X
KN2      CLR   ,X
         RTS
SWAPNAME LDX   NAMEPTR
SWN1     LDA   ,X
         CMPA  #SPC
         BEQ   SWN3
         ANDA  #$DF
         CMPA  #$41
         BCS   SWN2
         CMPA  #$5A
         BHI   SWN2
         LDA   ,X
         EORA  #$20
         STA   ,X
SWN2     LEAX  1,X
         BRA   SWN1
SWN3     RTS
PRNAME   LDX   NAMEPTR
PRN1     LDA   ,X+
         CMPA  #SPC
         BEQ   PRN2
         JSR   PUTCH
         BRA   PRN1
PRN2     RTS

* ---- UNMOUNT d ----
CMDUMNT  JSR   GETDRV
         JSR   NOMORE
         JSR   PROBE
         LBNE  NOTMNT
         TST   DKUMNT
         JSR   PROBE
         BEQ   UMNTBAD        ; still there: its image could not be written back
         JSR   FORGET
         JSR   PRDRIVE
         JSR   PRINTI
         FCC   ": unmounted"
         FCB   0
         RTS
UMNTBAD  JSR   PRDRIVE
         JSR   PRINTI
         FCC   ": image file not writable, still mounted"
         FCB   0
         RTS

* ---- READ d t s ----
CMDREAD  JSR   GETDTS
         JSR   NOMORE
         JSR   SELECT
         JSR   CHKSECT
         LDA   TRACK
         LDB   SECTOR
         LDX   #SECBUF
         TST   DKREAD
         TSTB
         BNE   NOSECT
         JSR   PRDTS
         LDX   #SECBUF
         STX   ADDR
         LDD   #0             ; show offsets within the sector
         STD   SHOWADR
         LDD   #256
         STD   COUNT
         JMP   DUMP
NOSECT   JSR   PRDTS
         JSR   PRINTI
         FCC   ": not on this disk"
         FCB   0
         RTS

* CHKSECT: refuse a sector past the end of its track, which the host would
* take as one on a later track. The disk's information sector (track 0
* sector 3) holds the sectors per track in byte 39; a disk too short to have
* one is a single track the host checks itself.
CHKSECT  CLRA
         LDB   #3
         LDX   #SECBUF
         TST   DKREAD
         TSTB
         BNE   CHKS1
         LDA   SECBUF+39
         BEQ   CHKS1
         CMPA  SECTOR
         BCS   PASTTRK
CHKS1    RTS
PASTTRK  JSR   PRDTS
         JSR   PRINTI
         FCC   ": not on this disk, a track has "
         FCB   0
         LDB   SECBUF+39
         CLRA
         JSR   PRDEC
         JSR   PRINTI
         FCC   " sectors"
         FCB   0
         JMP   MAIN

* ---- FILL d t s byte ----
CMDFILL  JSR   GETDTS
         JSR   GETBYTE
         LBCS  USAGE
         STB   FILLVAL
         JSR   NOMORE
         JSR   SELECT
         JSR   CHKSECT
         LDX   #SECBUF
         LDA   FILLVAL
         CLRB
FIL1     STA   ,X+
         DECB
         BNE   FIL1
         LDA   TRACK
         LDB   SECTOR
         LDX   #SECBUF
         TST   DKWRITE
         TSTB
         LBNE  NOSECT
         JSR   PRDTS
         JSR   PRINTI
         FCC   ": filled with "
         FCB   0
         LDA   FILLVAL
         JMP   PUTHEX2

* ---- control words ----
* SENDWORD: write the zero-ended word at X, letter by letter, to the port
* at Y. A zero goes first: it cannot match, so a half-matched word left by
* an earlier program starts over.
SENDWORD CLRA
         STA   ,Y
SW1      LDA   ,X+
         BEQ   SW2
         STA   ,Y
         BRA   SW1
SW2      RTS

CMDFLU   JSR   NOMORE
         LDX   #WFLUSH
         LDY   #WORDFLU
         BRA   SENDWORD       ; the host prints one line per drive

CMDEXIT  JSR   NOMORE
         JSR   CRLF
         JSR   PRINTI
         FCC   "Leaving, changed drives are written back"
         FCB   0
         LDX   #WWIN
         LDY   #WORDWIN
         BRA   LEAVE
CMDABT   JSR   NOMORE
         JSR   CRLF
         JSR   PRINTI
         FCC   "Aborting, drive changes are dropped"
         FCB   0
         LDX   #WABORT
         LDY   #WORDABT
LEAVE    JSR   SENDWORD
LEAVE1   LDA   CONST          ; the host stops at the end of this slice
         BRA   LEAVE1

WFLUSH   FCC   "FLUSH"
         FCB   0
WWIN     FCC   "WINDOWS"
         FCB   0
WABORT   FCC   "ABORT"
         FCB   0

* ---- PRINT text ----
* The host's printer turns LF into CR LF, so a line ends with LF alone.
CMDPRT   TST   PROPEN
         LDA   PRSTAT
         BMI   PRT1
         JSR   CRLF
         JSR   PRINTI
         FCC   "No printer"
         FCB   0
         RTS
PRT1     LDX   ARGPTR
PRT2     LDA   ,X+
         CMPA  #CR
         BEQ   PRT3
         TST   PRPUT
         BRA   PRT2
PRT3     LDA   #LF
         TST   PRPUT
         JSR   CRLF
         JSR   PRINTI
         FCC   "Printed"
         FCB   0
         RTS
