/* A plain 6809 interpreter in C, the yardstick of the core's speed: one switch on the opcode,
 * the flags worked out in each instruction, every access through a read and a write function
 * that look at the memory map (ports, write-protected memory), the way a first portable core is
 * written. bench/run sets vorn's core against it on the same guest loops. It knows the
 * instructions of those loops (bench/guest_loops.h) and stops at any other, so a loop it cannot
 * run is never timed. */
#include "bench/plain_core.h"

/* Interprets guest code one instruction at a time: plain_run fetches an opcode, and its switch
   does the work through small helpers. They all act on one struct plain_cpu, which holds
   registers, flags, memory and the map of what each address is. Operand bytes are taken from pc as
   they are read, so each must be fetched once and before pc is used as the next instruction's
   address. The flag bits sit where the 6809 has them in CC, so cc can be pushed and pulled
   unchanged. */
enum { C = 0x01, V = 0x02, Z = 0x04, N = 0x08, H = 0x20 };

/* The guest loops touch no port; a port reads 0 and takes no write, as an unclaimed one does. */
static uint8_t rd8(struct plain_cpu* p, uint16_t a) { return p->map[a] == PLAIN_PORT ? 0 : p->mem[a]; }

/* Anything but PLAIN_RAM drops the write silently, though rd8 still returns the memory there
   unless it is a port. */
static void wr8(struct plain_cpu* p, uint16_t a, uint8_t v) {
    if (p->map[a] == PLAIN_RAM) p->mem[a] = v;
}

/* High byte first; the second address wraps from $FFFF to $0000. */
static uint16_t rd16(struct plain_cpu* p, uint16_t a) {
    return (uint16_t)(rd8(p, a) << 8 | rd8(p, (uint16_t)(a + 1)));
}

/* Each byte is checked against the map by itself, so a word across a boundary may be stored by
   half. */
static void wr16(struct plain_cpu* p, uint16_t a, uint16_t v) {
    wr8(p, a, (uint8_t)(v >> 8));
    wr8(p, (uint16_t)(a + 1), (uint8_t)v);
}

static uint8_t imm8(struct plain_cpu* p) { return rd8(p, p->pc++); }

static uint16_t imm16(struct plain_cpu* p) {
    uint16_t v = rd16(p, p->pc);
    p->pc += 2;
    return v;
}

/* D is not stored: A is its high byte and B its low byte, so a change to either shows at once. */
static uint16_t d_of(struct plain_cpu* p) { return (uint16_t)(p->a << 8 | p->b); }

static void set_d(struct plain_cpu* p, uint16_t v) {
    p->a = (uint8_t)(v >> 8);
    p->b = (uint8_t)v;
}

/* Changes N and Z alone; V and C are up to the caller. */
static void nz8(struct plain_cpu* p, uint8_t r) {
    p->cc = (uint8_t)((p->cc & ~(N | Z)) | (r & 0x80 ? N : 0) | (r == 0 ? Z : 0));
}

static void nz16(struct plain_cpu* p, uint16_t r) {
    p->cc = (uint8_t)((p->cc & ~(N | Z)) | (r & 0x8000 ? N : 0) | (r == 0 ? Z : 0));
}

static uint16_t* index_reg(struct plain_cpu* p, uint8_t postbyte) {
    switch (postbyte >> 5 & 3) {
    case 0: return &p->x;
    case 1: return &p->y;
    case 2: return &p->u;
    default: return &p->s;
    }
}

/* Returns the effective address and, on the way, moves pc past the postbyte and offset and applies
   any increment or decrement. A second call for the same instruction would therefore go wrong. */
static uint16_t indexed(struct plain_cpu* p) {
    uint8_t pb = imm8(p);
    uint16_t* r = index_reg(p, pb);
    uint16_t ea;
    /* With bit 7 clear the low five bits are a signed offset: $0F gives +15, $1F gives $1F - $20 =
       -1. */
    if (!(pb & 0x80)) return (uint16_t)(*r + ((pb & 0x10) ? (pb & 0x1F) - 0x20 : (pb & 0x1F)));
    switch (pb & 0x0F) {
    /* Increments hand out the old register value, decrements the new one. */
    case 0x0: ea = *r; *r += 1; break;
    case 0x1: ea = *r; *r += 2; break;
    case 0x2: *r -= 1; ea = *r; break;
    case 0x3: *r -= 2; ea = *r; break;
    case 0x4: ea = *r; break;
    case 0x5: ea = (uint16_t)(*r + (int8_t)p->b); break;
    case 0x6: ea = (uint16_t)(*r + (int8_t)p->a); break;
    case 0x8: ea = (uint16_t)(*r + (int8_t)imm8(p)); break;
    case 0x9: ea = (uint16_t)(*r + imm16(p)); break;
    case 0xB: ea = (uint16_t)(*r + d_of(p)); break;
    /* The offset counts from the byte after itself, so it is fetched in its own statement before
       pc is read; within one expression C would leave the order open. */
    case 0xC: { int8_t o = (int8_t)imm8(p); ea = (uint16_t)(p->pc + o); break; }
    case 0xD: { uint16_t o = imm16(p); ea = (uint16_t)(p->pc + o); break; }
    case 0xF: ea = imm16(p); break;
    default: ea = 0; break;
    }
    /* Bit 4 means indirect only here; in the five-bit form, which has already returned, it is the
       offset's sign. */
    if (pb & 0x10) ea = rd16(p, ea);
    return ea;
}

/* Adds with a carry of 0 or 1. $7F + $01 gives $80 with H, V and N set and C clear: V is set when
   both operands have the same sign and the result has the other. */
static uint8_t add8(struct plain_cpu* p, uint8_t r, uint8_t m, int carry) {
    unsigned sum = r + m + carry;
    uint8_t out = (uint8_t)sum;
    p->cc = (uint8_t)(p->cc & ~(H | N | Z | V | C));
    if ((r ^ m ^ out) & 0x10) p->cc |= H;
    if (~(r ^ m) & (r ^ out) & 0x80) p->cc |= V;
    if (sum & 0x100) p->cc |= C;
    nz8(p, out);
    return out;
}

/* Subtracts and leaves H alone. $00 - $01 wraps below zero, so bit 8 of diff is set and C reports
   the borrow; $80 - $01 = $7F sets V. */
static uint8_t sub8(struct plain_cpu* p, uint8_t r, uint8_t m, int borrow) {
    unsigned diff = r - m - borrow;
    uint8_t out = (uint8_t)diff;
    p->cc = (uint8_t)(p->cc & ~(N | Z | V | C));
    if ((r ^ m) & (r ^ out) & 0x80) p->cc |= V;
    if (diff & 0x100) p->cc |= C;
    nz8(p, out);
    return out;
}

static uint16_t add16(struct plain_cpu* p, uint16_t r, uint16_t m) {
    uint32_t sum = (uint32_t)r + m;
    uint16_t out = (uint16_t)sum;
    p->cc = (uint8_t)(p->cc & ~(N | Z | V | C));
    if (~(r ^ m) & (r ^ out) & 0x8000) p->cc |= V;
    if (sum & 0x10000) p->cc |= C;
    nz16(p, out);
    return out;
}

static uint16_t sub16(struct plain_cpu* p, uint16_t r, uint16_t m) {
    uint32_t diff = (uint32_t)r - m;
    uint16_t out = (uint16_t)diff;
    p->cc = (uint8_t)(p->cc & ~(N | Z | V | C));
    if ((r ^ m) & (r ^ out) & 0x8000) p->cc |= V;
    if (diff & 0x10000) p->cc |= C;
    nz16(p, out);
    return out;
}

/* Also used for 8-bit loads and stores: V is cleared and C survives. */
static void logic8(struct plain_cpu* p, uint8_t r) {
    p->cc = (uint8_t)(p->cc & ~V);
    nz8(p, r);
}

/* The 8-bit operations of columns 0x80-0x8B / 0xC0-0xCB on register *r. */
static void alu8(struct plain_cpu* p, unsigned op, uint8_t* r, uint8_t m) {
    switch (op) {
    case 0x0: *r = sub8(p, *r, m, 0); break;
    /* Compare: only the flags are kept. */
    case 0x1: sub8(p, *r, m, 0); break;
    /* C is bit 0, so the masked value is directly the 0 or 1 to subtract; it is read before sub8
       clears the flag. */
    case 0x2: *r = sub8(p, *r, m, p->cc & C); break;
    case 0x4: *r &= m; logic8(p, *r); break;
    case 0x5: logic8(p, *r & m); break;
    case 0x6: *r = m; logic8(p, *r); break;
    case 0x8: *r ^= m; logic8(p, *r); break;
    case 0x9: *r = add8(p, *r, m, p->cc & C); break;
    case 0xA: *r |= m; logic8(p, *r); break;
    case 0xB: *r = add8(p, *r, m, 0); break;
    }
}

/* Conditions come in pairs, and the low bit inverts the result. Codes 6 and 7 both reach case 3: 6
   is true when Z is clear, 7 when it is set. */
static int condition(struct plain_cpu* p, unsigned code) {
    uint8_t cc = p->cc;
    int n = !!(cc & N), z = !!(cc & Z), v = !!(cc & V), c = !!(cc & C);
    int result;
    switch (code >> 1) {
    case 0: result = 1; break;
    case 1: result = !(c || z); break;
    case 2: result = !c; break;
    case 3: result = !z; break;
    case 4: result = !v; break;
    case 5: result = !n; break;
    case 6: result = n == v; break;
    default: result = !z && n == v; break;
    }
    return code & 1 ? !result : result;
}

/* The stack pointer drops first, so it points at the last byte pushed. */
static void push8(struct plain_cpu* p, uint16_t* sp, uint8_t v) { wr8(p, --*sp, v); }

static void push16(struct plain_cpu* p, uint16_t* sp, uint16_t v) {
    *sp -= 2;
    wr16(p, *sp, v);
}

static uint8_t pull8(struct plain_cpu* p, uint16_t* sp) { return rd8(p, (*sp)++); }

static uint16_t pull16(struct plain_cpu* p, uint16_t* sp) {
    uint16_t v = rd16(p, *sp);
    *sp += 2;
    return v;
}

/* Pushes from bit 7 down to bit 0, so A ends up just below B in memory and the pair reads back as
   D. `other` is the stack pointer not in use: U for PSHS, S for PSHU. */
static void push_list(struct plain_cpu* p, uint16_t* sp, uint16_t other, uint8_t list) {
    if (list & 0x80) push16(p, sp, p->pc);
    if (list & 0x40) push16(p, sp, other);
    if (list & 0x20) push16(p, sp, p->y);
    if (list & 0x10) push16(p, sp, p->x);
    if (list & 0x08) push8(p, sp, p->dp);
    if (list & 0x04) push8(p, sp, p->b);
    if (list & 0x02) push8(p, sp, p->a);
    if (list & 0x01) push8(p, sp, p->cc);
}

/* Must mirror push_list, hence bit 0 first. Pulling pc, the last item, acts as a jump. */
static void pull_list(struct plain_cpu* p, uint16_t* sp, uint16_t* other, uint8_t list) {
    if (list & 0x01) p->cc = pull8(p, sp);
    if (list & 0x02) p->a = pull8(p, sp);
    if (list & 0x04) p->b = pull8(p, sp);
    if (list & 0x08) p->dp = pull8(p, sp);
    if (list & 0x10) p->x = pull16(p, sp);
    if (list & 0x20) p->y = pull16(p, sp);
    if (list & 0x40) *other = pull16(p, sp);
    if (list & 0x80) p->pc = pull16(p, sp);
}

/* Handles the opcode after a $10 prefix; returns 0 for one it does not know, which ends the run. */
static int step_page2(struct plain_cpu* p) {
    switch (imm8(p)) {
    case 0x8E: p->y = imm16(p); nz16(p, p->y); p->cc &= ~V; return 1;
    case 0xCE: p->s = imm16(p); nz16(p, p->s); p->cc &= ~V; return 1;
    default: return 0;
    }
}

/* Returns how many instructions were completed; fewer than asked for means it met one it does not
   know. */
long plain_run(struct plain_cpu* p, long instructions) {
    long done;
    for (done = 0; done < instructions; ++done) {
        uint8_t op = imm8(p);
        switch (op) {
        case 0x10: if (!step_page2(p)) return done; break;
        case 0x12: break;
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
        case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D: case 0x2E: case 0x2F: {
            /* Fetched even when the branch is not taken, so pc already points at the next
               instruction. An offset of $FE is -2 and branches to itself. */
            int8_t offset = (int8_t)imm8(p);
            if (condition(p, op & 0x0F)) p->pc = (uint16_t)(p->pc + offset);
            break;
        }
        /* LEAX and LEAY set Z, which lets a loop count down with LEAX -1,X and BNE; LEAS and LEAU
           below leave the flags alone. */
        case 0x30: p->x = indexed(p); p->cc = (uint8_t)((p->cc & ~Z) | (p->x ? 0 : Z)); break;
        case 0x31: p->y = indexed(p); p->cc = (uint8_t)((p->cc & ~Z) | (p->y ? 0 : Z)); break;
        case 0x32: p->s = indexed(p); break;
        case 0x33: p->u = indexed(p); break;
        case 0x34: push_list(p, &p->s, p->u, imm8(p)); break;
        case 0x35: pull_list(p, &p->s, &p->u, imm8(p)); break;
        case 0x36: push_list(p, &p->u, p->s, imm8(p)); break;
        case 0x37: pull_list(p, &p->u, &p->s, imm8(p)); break;
        case 0x39: p->pc = pull16(p, &p->s); break;
        case 0x3D: {
            uint16_t product = (uint16_t)(p->a * p->b);
            set_d(p, product);
            /* C copies bit 7 of the product: $10 times $08 is $80, so A is 0, B is $80 and C is
               set. */
            p->cc = (uint8_t)((p->cc & ~(Z | C)) | (product ? 0 : Z) | (product & 0x80 ? C : 0));
            break;
        }
        case 0x48: case 0x58: {
            uint8_t* r = op == 0x48 ? &p->a : &p->b;
            uint8_t out = (uint8_t)(*r << 1);
            p->cc = (uint8_t)(p->cc & ~(V | C));
            if (*r & 0x80) p->cc |= C;
            /* V is set when the shift changes the sign, as $40 to $80 does. */
            if ((*r ^ out) & 0x80) p->cc |= V;
            *r = out;
            nz8(p, out);
            break;
        }
        case 0x46: case 0x56: {
            uint8_t* r = op == 0x46 ? &p->a : &p->b;
            /* The old carry enters at bit 7, so it must be used before the next line replaces it:
               $01 with C set becomes $80, again with C set. */
            uint8_t out = (uint8_t)(*r >> 1 | (p->cc & C ? 0x80 : 0));
            p->cc = (uint8_t)((p->cc & ~C) | (*r & 1 ? C : 0));
            *r = out;
            nz8(p, out);
            break;
        }
        case 0x4A: case 0x5A: {
            uint8_t* r = op == 0x4A ? &p->a : &p->b;
            /* Tests the value before the decrement, as only $80 to $7F overflows; C is kept, so a
               loop counter does not disturb a carry. */
            p->cc = (uint8_t)((p->cc & ~V) | (*r == 0x80 ? V : 0));
            nz8(p, --*r);
            break;
        }
        case 0x4C: case 0x5C: {
            uint8_t* r = op == 0x4C ? &p->a : &p->b;
            p->cc = (uint8_t)((p->cc & ~V) | (*r == 0x7F ? V : 0));
            nz8(p, ++*r);
            break;
        }
        case 0x7E: p->pc = imm16(p); break;
        case 0x8D: {
            int8_t offset = (int8_t)imm8(p);
            /* The offset is already consumed, so the pushed address is that of the instruction
               after the BSR, where RTS resumes. */
            push16(p, &p->s, p->pc);
            p->pc = (uint16_t)(p->pc + offset);
            break;
        }
        /* The low digit of the opcode selects the operation in alu8; the column selects A here and
           B below. */
        case 0x80: case 0x81: case 0x82: case 0x84: case 0x85: case 0x86: case 0x88: case 0x89:
        case 0x8A: case 0x8B: alu8(p, op & 0x0F, &p->a, imm8(p)); break;
        case 0xC0: case 0xC1: case 0xC2: case 0xC4: case 0xC5: case 0xC6: case 0xC8: case 0xC9:
        case 0xCA: case 0xCB: alu8(p, op & 0x0F, &p->b, imm8(p)); break;
        case 0x83: set_d(p, sub16(p, d_of(p), imm16(p))); break;
        case 0xC3: set_d(p, add16(p, d_of(p), imm16(p))); break;
        case 0x8C: sub16(p, p->x, imm16(p)); break;
        case 0x8E: p->x = imm16(p); nz16(p, p->x); p->cc &= ~V; break;
        case 0xCC: set_d(p, imm16(p)); nz16(p, d_of(p)); p->cc &= ~V; break;
        case 0xCE: p->u = imm16(p); nz16(p, p->u); p->cc &= ~V; break;
        case 0xA6: p->a = rd8(p, indexed(p)); logic8(p, p->a); break;
        case 0xA7: wr8(p, indexed(p), p->a); logic8(p, p->a); break;
        case 0xEC: set_d(p, rd16(p, indexed(p))); nz16(p, d_of(p)); p->cc &= ~V; break;
        /* The order in which C evaluates the arguments does not matter, since indexed changes only
           pc and the index register. */
        case 0xED: wr16(p, indexed(p), d_of(p)); nz16(p, d_of(p)); p->cc &= ~V; break;
        /* Steps back so that pc is left on the unknown opcode, which is not counted in done. */
        default: p->pc -= 1; return done;
        }
    }
    return done;
}
