* Code of the kind a compiler makes, run as a benchmark guest: functions with their locals on
* the stack, pointer loops, a helper called for shifts. Each round counts the primes below 4096
* with a sieve, takes the CRC-32 of a text bit by bit, sorts 128 pseudo-random words by
* insertion and checks the order and the sum, and counts two words in the text by plain search.
* Every result is checked; the round counts in GOODRUNS or BADRUNS and the next one starts.

GOODRUNS EQU   $0100
BADRUNS  EQU   $0102
SEED     EQU   $0104
SUMBEFORE EQU  $0106
FLAGS    EQU   $3000          ; 4096 bytes
ARRAY    EQU   $4000          ; N words
N        EQU   128
STACK    EQU   $8000

         ORG   $1000
START    LDS   #STACK
         LDD   #0
         STD   GOODRUNS
         STD   BADRUNS
ROUND    JSR   SIEVE
         CMPD  #564
         BNE   BAD
         LDX   #TEXT
         LDY   #TEXTEND-TEXT
         JSR   CRC32
         CMPD  #$6782
         BNE   BAD
         CMPX  #$FFA1
         BNE   BAD
         JSR   FILL
         JSR   SORT
         JSR   SORTED
         BCS   BAD
         LDD   ARRAY
         CMPD  #207
         BNE   BAD
         LDD   ARRAY+2*N-2
         CMPD  #64847
         BNE   BAD
         LDX   #TEXT
         LDU   #WORD1
         JSR   SEARCH
         CMPD  #14
         BNE   BAD
         LDX   #TEXT
         LDU   #WORD2
         JSR   SEARCH
         CMPD  #3
         BNE   BAD
         LDD   GOODRUNS
         ADDD  #1
         STD   GOODRUNS
         BRA   ROUND
BAD      LDS   #STACK
         LDD   BADRUNS
         ADDD  #1
         STD   BADRUNS
         BRA   ROUND

* int sieve(void): the primes below 4096. Locals: i at 0,S, count at 2,S.
SIEVE    LEAS  -4,S
         LDX   #FLAGS
         LDD   #$0101
SV0      STD   ,X++
         CMPX  #FLAGS+4096
         BLO   SV0
         LDD   #0
         STD   2,S
         LDD   #2
         STD   ,S
SV1      LDX   #FLAGS
         LDD   ,S
         TST   D,X
         BEQ   SV3
         LDX   2,S
         LEAX  1,X
         STX   2,S
         LDD   ,S
         ADDD  ,S
SV2      CMPD  #4096
         BHS   SV3
         LDX   #FLAGS
         CLR   D,X
         ADDD  ,S
         BRA   SV2
SV3      LDD   ,S
         ADDD  #1
         STD   ,S
         CMPD  #4096
         BLO   SV1
         LDD   2,S
         LEAS  4,S
         RTS

* The CRC-32 (reflected, polynomial $EDB88320) of Y bytes at X: D the high word, X the low.
* The CRC is a local at 0,S-3,S, high byte first.
CRC32    LEAS  -4,S
         LDD   #$FFFF
         STD   ,S
         STD   2,S
CR1      LDA   ,X+
         EORA  3,S
         STA   3,S
         LDB   #8
CR2      LSR   ,S
         ROR   1,S
         ROR   2,S
         ROR   3,S
         BCC   CR3
         LDA   ,S
         EORA  #$ED
         STA   ,S
         LDA   1,S
         EORA  #$B8
         STA   1,S
         LDA   2,S
         EORA  #$83
         STA   2,S
         LDA   3,S
         EORA  #$20
         STA   3,S
CR3      DECB
         BNE   CR2
         LEAY  -1,Y
         BNE   CR1
         COM   ,S
         COM   1,S
         COM   2,S
         COM   3,S
         LDD   ,S
         LDX   2,S
         LEAS  4,S
         RTS

* unsigned shl(unsigned x, int n): D shifted left X places, as a runtime helper does it.
SHL      LEAX  ,X
         BEQ   SH2
SH1      ASLB
         ROLA
         LEAX  -1,X
         BNE   SH1
SH2      RTS

* The next pseudo-random word (xorshift: 7, 9, 8) from SEED.
RANDOM   LDD   SEED
         PSHS  D
         LDX   #7
         JSR   SHL
         EORA  ,S
         EORB  1,S
         STD   ,S
         LDB   ,S
         LSRB
         CLRA
         EORA  ,S
         EORB  1,S
         STD   ,S
         PSHS  B
         EORA  ,S+
         STD   SEED
         LEAS  2,S
         RTS

* N words from RANDOM into ARRAY, seeded alike every round; their sum kept in SUMBEFORE.
FILL     LDD   #1
         STD   SEED
         LDD   #0
         STD   SUMBEFORE
         LDY   #ARRAY
FI1      JSR   RANDOM
         STD   ,Y++
         ADDD  SUMBEFORE
         STD   SUMBEFORE
         CMPY  #ARRAY+2*N
         BLO   FI1
         RTS

* Insertion sort of the N words, unsigned, smallest first.
SORT     LDY   #ARRAY+2
SO1      LDD   ,Y
         LEAX  ,Y
SO2      CMPX  #ARRAY
         BLS   SO3
         CMPD  -2,X
         BHS   SO3
         LDU   -2,X
         STU   ,X
         LEAX  -2,X
         BRA   SO2
SO3      STD   ,X
         LEAY  2,Y
         CMPY  #ARRAY+2*N
         BLO   SO1
         RTS

* Carry clear when ARRAY is in order and holds the sum it was filled with.
SORTED   LDX   #ARRAY
         LDD   #0
SD1      ADDD  ,X++
         CMPX  #ARRAY+2*N
         BLO   SD1
         CMPD  SUMBEFORE
         BNE   SDBAD
         LDX   #ARRAY
SD2      LDD   ,X++
         CMPD  ,X
         BHI   SDBAD
         CMPX  #ARRAY+2*N-2
         BLO   SD2
         ANDCC #$FE
         RTS
SDBAD    ORCC  #$01
         RTS

* int search(const char *text X, const char *word U): how often the word starts in the text.
SEARCH   LDD   #0
         PSHS  D
SE1      TST   ,X
         BEQ   SE4
         PSHS  X,U
SE2      LDA   ,U+
         BEQ   SE3
         CMPA  ,X+
         BEQ   SE2
         PULS  X,U
         LEAX  1,X
         BRA   SE1
SE3      PULS  X,U
         LDD   ,S
         ADDD  #1
         STD   ,S
         LEAX  1,X
         BRA   SE1
SE4      PULS  D,PC

TEXT     FCC   "the quick brown fox jumps over the lazy dog; then the dog wakes, the fox runs "
         FCC   "off to the other side of the hill and the hunters, who saw neither, go home with "
         FCC   "nothing but their tales of the fox that was there and then was not"
TEXTEND  FCB   0
WORD1    FCC   "the"
         FCB   0
WORD2    FCC   "fox"
         FCB   0
         END   START
