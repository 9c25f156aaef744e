"""Checks field results of the column-hash arithmetic with Python integers.
Each line of the file: op x y got (hex), op one of mul (x y R^-1), add,
repr (x R^-1). Prints the lines checked; exits 1 on any mismatch."""
import sys

R_MOD = 0x73EDA753299D7D483339D80809A1D80553BDA402FFFE5BFEFFFFFFFF00000001
R_INV = pow(1 << 256, -1, R_MOD)

bad = 0
count = 0
with open(sys.argv[1]) as f:
    for line in f:
        op, *vals = line.split()
        x, y, got = (int(v, 16) for v in vals)
        if op == "mul":
            want = x * y * R_INV % R_MOD
        elif op == "add":
            want = (x + y) % R_MOD
        else:
            want = x * R_INV % R_MOD
        count += 1
        if want != got:
            bad += 1
            if bad <= 5:
                print("mismatch:", line.strip(), "want", hex(want))
print("checked", count, "bad", bad)
sys.exit(1 if bad or count == 0 else 0)
