#!/usr/bin/env python3
"""Writes column_hash_tables.h: the constants of the column hash (Poseidon of
width 12 over the BLS12-381 scalar field, x^5, 8 full and 57 partial rounds),
derived from the standard parameters and rewritten for sparse partial rounds.
Before writing, the rewritten permutation is checked against the plain one.
Run by hand; a test runs it again and compares. Also importable: `hash_row`
is the plain permutation on Python integers.
Usage: column_hash_tables.py [output]"""
import random
import sys

R_MOD = 0x73EDA753299D7D483339D80809A1D80553BDA402FFFE5BFEFFFFFFFF00000001
MONT = 1 << 256
WIDTH, FULL, PARTIAL = 12, 8, 57
ROUNDS = FULL + PARTIAL
DOMAIN_TAG = 2047


def inv(v):
    return pow(v, R_MOD - 2, R_MOD)


def grain_constants():
    """The round constants of the Poseidon reference's Grain generator."""
    def bits(v, n):
        return [(v >> (n - 1 - i)) & 1 for i in range(n)]
    state = (bits(1, 2) + bits(1, 4) + bits(255, 12) + bits(WIDTH, 12) + bits(FULL, 10) +
             bits(PARTIAL, 10) + [1] * 30)

    def clock():
        new = state[62] ^ state[51] ^ state[38] ^ state[23] ^ state[13] ^ state[0]
        state.pop(0)
        state.append(new)
        return new

    for _ in range(160):
        clock()

    def bit():
        while True:
            first, second = clock(), clock()
            if first:
                return second

    out = []
    while len(out) < ROUNDS * WIDTH:
        v = 0
        for _ in range(255):
            v = (v << 1) | bit()
        if v < R_MOD:
            out.append(v)
    return [out[r * WIDTH:(r + 1) * WIDTH] for r in range(ROUNDS)]


RC = grain_constants()
MDS = [[inv(i + j + WIDTH) for j in range(WIDTH)] for i in range(WIDTH)]


def mat_inv(a):
    n = len(a)
    m = [row[:] + [int(i == j) for j in range(n)] for i, row in enumerate(a)]
    for col in range(n):
        piv = next(r for r in range(col, n) if m[r][col])
        m[col], m[piv] = m[piv], m[col]
        f = inv(m[col][col])
        m[col] = [x * f % R_MOD for x in m[col]]
        for r in range(n):
            if r != col and m[r][col]:
                g = m[r][col]
                m[r] = [(x - g * y) % R_MOD for x, y in zip(m[r], m[col])]
    return [row[n:] for row in m]


def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) % R_MOD for j in range(len(b[0]))]
            for i in range(len(a))]


def vec_mat(v, a):
    """Row vector v times the matrix a."""
    return [sum(v[i] * a[i][j] for i in range(len(v))) % R_MOD for j in range(len(a[0]))]


def sbox(x):
    return pow(x, 5, R_MOD)


def hash_row(row):
    """Plain Poseidon of (2047, row...): word 1 after the permutation."""
    s = [DOMAIN_TAG] + list(row)
    for r in range(ROUNDS):
        s = [(x + c) % R_MOD for x, c in zip(s, RC[r])]
        full = r < FULL // 2 or r >= FULL // 2 + PARTIAL
        s = [sbox(x) for x in s] if full else [sbox(s[0])] + s[1:]
        s = vec_mat(s, MDS)
    return s[1]


def sparse_tables():
    m_inv = mat_inv(MDS)
    c = list(RC[0])
    for r in (1, 2, 3):
        c += vec_mat(RC[r], m_inv)
    a = list(RC[FULL // 2 + PARTIAL])
    keys = []
    for r in range(FULL // 2 + PARTIAL - 1, FULL // 2 - 1, -1):
        b = vec_mat(a, m_inv)
        keys.append(b[0])
        b[0] = 0
        a = [(x + y) % R_MOD for x, y in zip(RC[r], b)]
    c += vec_mat(a, m_inv) + keys[::-1]
    for r in (62, 63, 64):
        c += vec_mat(RC[r], m_inv)
    # s . A = s . diag(1, A^) . S with S = [[A00, v], [w^, I]], w^ = w . A^-1;
    # diag(1, A^) moves into the round before.
    A = [row[:] for row in MDS]
    sr, sc = [], []
    for _ in range(PARTIAL):
        hat = [row[1:] for row in A[1:]]
        w = [A[i][0] for i in range(1, WIDTH)]
        v = A[0][1:]
        hat_inv = mat_inv(hat)
        sr.append(vec_mat(w, hat_inv))
        sc.append(v)
        A = mat_mul(MDS, [[1] + [0] * (WIDTH - 1)] + [[0] + row for row in hat])
    sr.reverse()
    sc.reverse()
    return c, A, sr, sc


def hash_row_sparse(row, tables):
    """The rewritten permutation, as the kernels run it."""
    C_TAB, PRE, SR, SC = tables
    s = [DOMAIN_TAG] + list(row)
    s = [(x + y) % R_MOD for x, y in zip(s, C_TAB[0:12])]
    for r in range(4):
        s = [sbox(x) for x in s]
        s = [(x + y) % R_MOD for x, y in zip(s, C_TAB[12 * (r + 1):12 * (r + 2)])]
        s = vec_mat(s, MDS if r < 3 else PRE)
    for p in range(PARTIAL):
        s0 = (sbox(s[0]) + C_TAB[60 + p]) % R_MOD
        new0 = (MDS[0][0] * s0 + sum(SR[p][i - 1] * s[i] for i in range(1, WIDTH))) % R_MOD
        s = [new0] + [(s[j] + SC[p][j - 1] * s0) % R_MOD for j in range(1, WIDTH)]
    for r in range(3):
        s = [sbox(x) for x in s]
        s = [(x + y) % R_MOD for x, y in zip(s, C_TAB[117 + 12 * r:129 + 12 * r])]
        s = vec_mat(s, MDS)
    s = [sbox(x) for x in s]
    return sum(MDS[i][1] * s[i] for i in range(WIDTH)) % R_MOD


def self_check():
    zero = hash_row([0] * 11)
    tables = sparse_tables()
    want = bytes.fromhex("94fe4fc1d1b7c885c9538810707ed5691b68a11db65e2118cf928634ea2d1f44")
    assert zero.to_bytes(32, "little") == want, hex(zero)
    rng = random.Random(154)
    for _ in range(4):
        row = [rng.randrange(R_MOD) for _ in range(11)]
        assert hash_row_sparse(row, tables) == hash_row(row), "sparse rounds differ"
    assert hash_row_sparse([0] * 11, tables) == zero


def limbs(v):
    return [(v >> (16 * i)) & 0xFFFF for i in range(16)]


def table(name, values, note):
    rows = ["    " + ", ".join("0x%04x" % x for x in limbs(v)) + "," for v in values]
    return ("// %s\nstatic const uint16_t %s[%d] = {\n%s\n};\n" %
            (note, name, 16 * len(values), "\n".join(rows)))


def mont(values):
    return [v * MONT % R_MOD for v in values]


def render():
    C_TAB, PRE, SR, SC = sparse_tables()
    pre_t = [PRE[i][j] for j in range(WIDTH) for i in range(WIDTH)]
    out = ["// Generated by column_hash_tables.py; do not edit.",
           "#ifndef COLUMN_HASH_TABLES_H_", "#define COLUMN_HASH_TABLES_H_", "",
           "#include <stdint.h>", "",
           table("BLS12_381_r", [R_MOD], "r, little-endian 16-bit limbs."),
           table("BLS12_381_RR", [MONT * MONT % R_MOD],
                 "R^2 mod r (R = 2^256): canonical to Montgomery form."),
           "// The hash tables below are in Montgomery form, 16 limbs an element.",
           table("PH11_DT", mont([DOMAIN_TAG]), "The domain tag 2047."),
           table("PH11_DT_HACK", mont([(DOMAIN_TAG + RC[0][0]) % R_MOD]),
                 "The domain tag plus the first round constant."),
           table("PH11_M", mont([x for row in MDS for x in row]), "The MDS matrix, 12 x 12."),
           table("PH11_C", mont(C_TAB), "Round constants of the sparse rounds (153)."),
           table("PH11_P", mont(pre_t), "The pre-sparse matrix; row j gives output word j."),
           table("PH11_S0", mont([MDS[0][0]]), "Entry [0][0] of every sparse matrix."),
           table("PH11_SR", mont([x for row in SR for x in row]),
                 "Per partial round: coefficients of words 1..11 in the new word 0."),
           table("PH11_SC", mont([x for row in SC for x in row]),
                 "Per partial round: coefficients of the old word 0 in words 1..11."),
           "#endif  // COLUMN_HASH_TABLES_H_", ""]
    return "\n".join(out)


if __name__ == "__main__":
    self_check()
    text = render()
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
