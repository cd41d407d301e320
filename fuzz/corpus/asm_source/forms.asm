LDA #1
	LDA ,--X
	STD [$1234]
 label: nop ; comment
	FILL $AA,4
	INCLUDE "missing.asm"
	BRA label
	ORG $FFFE
	FDB label
