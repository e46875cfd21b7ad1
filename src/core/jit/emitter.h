// Appends x86-64 instruction encodings to a byte list.
#pragma once

#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

enum Reg : uint8_t {
    RAX = 0, RCX, RDX, RBX, RSP, RBP, RSI, RDI,
    R8, R9, R10, R11, R12, R13, R14, R15,
};

// Condition codes (the low nibble of Jcc / SETcc).
enum Cond : uint8_t {
    CC_O = 0x0, CC_B = 0x2, CC_AE = 0x3, CC_E = 0x4, CC_NE = 0x5, CC_BE = 0x6, CC_A = 0x7,
    CC_P = 0xA, CC_NP = 0xB, CC_L = 0xC, CC_GE = 0xD, CC_LE = 0xE, CC_G = 0xF,
};

struct X86Emitter {
    std::vector<uint8_t> bytes;

    size_t size() const { return bytes.size(); }
    void b(uint8_t v) { bytes.push_back(v); }
    void raw(std::initializer_list<uint8_t> list) { bytes.insert(bytes.end(), list); }
    void imm32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b(static_cast<uint8_t>(v >> (8 * i)));
    }
    void imm64(uint64_t v) {
        for (int i = 0; i < 8; ++i) b(static_cast<uint8_t>(v >> (8 * i)));
    }
    void rex(bool w, uint8_t reg, uint8_t rm, bool force = false) {
        uint8_t r = static_cast<uint8_t>(0x40 | (w ? 8 : 0) | ((reg >> 3) << 2) | (rm >> 3));
        if (r != 0x40 || force) b(r);
    }
    // ModRM with a 32-bit displacement (mod 10), SIB 0x24 for rsp/r12 bases.
    void mem(uint8_t reg, uint8_t base, int32_t disp) {
        b(static_cast<uint8_t>(0x80 | ((reg & 7) << 3) | (base & 7)));
        if ((base & 7) == 4) b(0x24);
        imm32(static_cast<uint32_t>(disp));
    }
    void modrr(uint8_t reg, uint8_t rm) {
        b(static_cast<uint8_t>(0xC0 | ((reg & 7) << 3) | (rm & 7)));
    }

    // 32-bit register op: opcode r/m, reg (test 85, xor 31).
    void op32(uint8_t opcode, uint8_t rm, uint8_t reg) {
        rex(false, reg, rm);
        b(opcode);
        modrr(reg, rm);
    }
    // 64-bit register op: opcode r/m, reg (01 add, 09 or, 21 and, 29 sub,
    // 31 xor, 39 cmp, 85 test).
    void op64(uint8_t opcode, uint8_t rm, uint8_t reg) {
        rex(true, reg, rm);
        b(opcode);
        modrr(reg, rm);
    }
    // 64-bit op with a sign-extended 32-bit immediate: n = 0 add, 5 sub, 7 cmp.
    void op64i(uint8_t n, uint8_t rm, int32_t imm) {
        rex(true, 0, rm);
        b(0x81);
        modrr(n, rm);
        imm32(static_cast<uint32_t>(imm));
    }
    void imul64(uint8_t reg, uint8_t rm) {
        rex(true, reg, rm);
        raw({0x0F, 0xAF});
        modrr(reg, rm);
    }
    // reg = rm * a sign-extended 32-bit immediate.
    void imul_imm(uint8_t reg, uint8_t rm, int32_t imm) {
        rex(true, reg, rm);
        b(0x69);
        modrr(reg, rm);
        imm32(static_cast<uint32_t>(imm));
    }
    // One-operand signed multiply: rdx:rax = rax * rm.
    void imul_wide(uint8_t rm) {
        rex(true, 0, rm);
        b(0xF7);
        modrr(5, rm);
    }
    size_t jcc(Cond cc) {
        raw({0x0F, static_cast<uint8_t>(0x80 + cc)});
        size_t at = size();
        imm32(0);
        return at;
    }
    size_t jmp() {
        b(0xE9);
        size_t at = size();
        imm32(0);
        return at;
    }
    void lea(uint8_t reg, uint8_t base, int32_t disp) {
        rex(true, reg, base);
        b(0x8D);
        mem(reg, base, disp);
    }
    void load32(uint8_t reg, uint8_t base, int32_t disp) {
        rex(false, reg, base);
        b(0x8B);
        mem(reg, base, disp);
    }
    void load64(uint8_t reg, uint8_t base, int32_t disp) {
        rex(true, reg, base);
        b(0x8B);
        mem(reg, base, disp);
    }
    void load8zx(uint8_t reg, uint8_t base, int32_t disp) {
        rex(false, reg, base);
        raw({0x0F, 0xB6});
        mem(reg, base, disp);
    }
    void mov(uint8_t dst, uint8_t src) { op64(0x89, dst, src); }
    void mov_imm(uint8_t reg, uint64_t v) {
        if (v <= 0xFFFFFFFFull) {
            rex(false, 0, reg);
            b(static_cast<uint8_t>(0xB8 + (reg & 7)));
            imm32(static_cast<uint32_t>(v));
        } else {
            rex(true, 0, reg);
            b(static_cast<uint8_t>(0xB8 + (reg & 7)));
            imm64(v);
        }
    }
    void shl(uint8_t reg, uint8_t n) {
        rex(true, 0, reg);
        b(0xC1);
        modrr(4, reg);
        b(n);
    }
    void shr(uint8_t reg, uint8_t n) {
        rex(true, 0, reg);
        b(0xC1);
        modrr(5, reg);
        b(n);
    }
    void sar(uint8_t reg, uint8_t n) {
        rex(true, 0, reg);
        b(0xC1);
        modrr(7, reg);
        b(n);
    }
    void store64(uint8_t base, int32_t disp, uint8_t reg) {
        rex(true, reg, base);
        b(0x89);
        mem(reg, base, disp);
    }
    void store_imm64(uint8_t base, int32_t disp, int32_t imm) {
        rex(true, 0, base);
        b(0xC7);
        mem(0, base, disp);
        imm32(static_cast<uint32_t>(imm));
    }
    // lock add dword [base + disp], 1: one more strong reference.
    void add_ref(uint8_t base, int32_t disp) {
        b(0xF0);
        rex(false, 0, base);
        b(0x83);
        mem(0, base, disp);
        b(0x01);
    }
    void push(uint8_t reg) {
        if (reg >= 8) b(0x41);
        b(static_cast<uint8_t>(0x50 + (reg & 7)));
    }
    void pop(uint8_t reg) {
        if (reg >= 8) b(0x41);
        b(static_cast<uint8_t>(0x58 + (reg & 7)));
    }
    void call_rax() { raw({0xFF, 0xD0}); }

    // Scalar doubles in xmm0 to xmm7 (no REX for the xmm side).
    // movq xmm, r64
    void movq_to_xmm(uint8_t xmm, uint8_t reg) {
        b(0x66);
        rex(true, xmm, reg);
        raw({0x0F, 0x6E});
        modrr(xmm, reg);
    }
    // movq r64, xmm
    void movq_from_xmm(uint8_t reg, uint8_t xmm) {
        b(0x66);
        rex(true, xmm, reg);
        raw({0x0F, 0x7E});
        modrr(xmm, reg);
    }
    // cvtsi2sd xmm, r64 (rounds to nearest, as a C++ conversion does)
    void cvtsi2sd(uint8_t xmm, uint8_t reg) {
        b(0xF2);
        rex(true, xmm, reg);
        raw({0x0F, 0x2A});
        modrr(xmm, reg);
    }
    // F2 0F op: 58 addsd, 5C subsd, 59 mulsd, 5E divsd (dst = dst op src).
    void sd_op(uint8_t opcode, uint8_t dst, uint8_t src) {
        raw({0xF2, 0x0F, opcode});
        modrr(dst, src);
    }
    // F2 0F op xmm, m64: movsd load (10) and the scalar double ops with a
    // memory operand.
    void sd_mem(uint8_t opcode, uint8_t xmm, uint8_t base, int32_t disp) {
        b(0xF2);
        rex(false, xmm, base);
        raw({0x0F, opcode});
        mem(xmm, base, disp);
    }
    // 64-bit reg op m64: 03 add, 2B sub, 3B cmp; AF (after 0F) imul.
    void op64_mem(uint8_t opcode, uint8_t reg, uint8_t base, int32_t disp) {
        rex(true, reg, base);
        if (opcode == 0xAF) b(0x0F);
        b(opcode);
        mem(reg, base, disp);
    }
    // F2 0F op xmm, [rip + rel32] (movsd load 10, the scalar double ops):
    // returns the position of rel32, which the caller patches.
    size_t sd_rip(uint8_t opcode, uint8_t xmm) {
        b(0xF2);
        rex(false, xmm, 0);
        raw({0x0F, opcode});
        b(static_cast<uint8_t>(0x05 | ((xmm & 7) << 3)));
        const size_t at = size();
        imm32(0);
        return at;
    }
    // cmp byte [base + disp], imm8 (a tag test without a load).
    void cmp8_imm(uint8_t base, int32_t disp, uint8_t imm) {
        rex(false, 0, base);
        b(0x80);
        mem(7, base, disp);
        b(imm);
    }
    // ucomisd a, b: flags of a compared with b; unordered sets ZF, PF and CF.
    void ucomisd(uint8_t a, uint8_t bx) {
        raw({0x66, 0x0F, 0x2E});
        modrr(a, bx);
    }
    // setcc into a register's low byte; the REX byte makes 6 and 7 mean
    // sil and dil.
    void setcc(Cond cc, uint8_t reg) {
        rex(false, 0, reg, true);
        raw({0x0F, static_cast<uint8_t>(0x90 + cc)});
        modrr(0, reg);
    }
    void ret() { b(0xC3); }

    // Stores a rel32 that makes the jump at `at` land on `target`.
    void patch(size_t at, size_t target) {
        int64_t rel = static_cast<int64_t>(target) - static_cast<int64_t>(at + 4);
        uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(rel));
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void bind(size_t at) {
        patch(at, size());
        last_bound = size();
    }
    // Where bind last made a jump land: code there may not be taken back.
    size_t last_bound = SIZE_MAX;
    // Takes back a jmp just emitted (its rel32 at `at`) that would land on
    // what follows it, unless a jump was bound to land past it.
    bool drop_jmp_to_next(size_t at) {
        if (at + 4 != size() || at == 0 || bytes[at - 1] != 0xE9 || last_bound == size()) return false;
        bytes.resize(at - 1);
        return true;
    }
};

}  // namespace ovex::userland::velth
