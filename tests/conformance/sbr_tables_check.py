#!/usr/bin/env python3
"""Cross-checks the decoder's SBR tables against what is known without them.

  sbr_tables_check.py SBR_TABLES_CPP [--books tools/sbr_writer/sbr_books.json]

- Huffman codebooks: every entry (code, length) against the books measured
  from ffmpeg's decoding by tools/sbr_writer/codebook_probe.py, where the
  measurement established it; and every book, measured or not, must be a
  complete prefix code (no codeword a prefix of another, Kraft sum exactly 1).
- QMF prototype (640 taps): magnitudes symmetric about tap 320, first taps
  against the published values.
- Noise table (512 complex values): first entries against the published
  values, every value within the unit square.
Prints every difference and exits non-zero when there is one.
"""
import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# Decoder table name -> measured book name.
BOOKS = {
    "sbr_t_env_1_5db": "t_env_15", "sbr_f_env_1_5db": "f_env_15",
    "sbr_t_env_3_0db": "t_env_30", "sbr_f_env_3_0db": "f_env_30",
    "sbr_t_bal_1_5db": "t_env_bal_15", "sbr_f_bal_1_5db": "f_env_bal_15",
    "sbr_t_bal_3_0db": "t_env_bal_30", "sbr_f_bal_3_0db": "f_env_bal_30",
    "sbr_t_noise_3_0db": None, "sbr_t_noise_bal_3_0db": None,
}
QMF_FIRST = [0.0, -0.0005525286, -0.0005617692, -0.0004947518, -0.0004875227]
NOISE_FIRST = [(-0.99948153278296, -0.59483417516607), (0.97113454393991, -0.67528515225647),
               (0.14130051758487, -0.95090983575689), (-0.47005496701697, -0.37340549728647)]


def arrays(text):
    out = {}
    for m in re.finditer(r"const\s+\w+\s+(\w+)\[(\d+)\]\s*=\s*\{(.*?)\};", text, re.S):
        body = re.sub(r"//[^\n]*", "", m.group(3))
        out[m.group(1)] = body
    return out


def codewords(body):
    return [(int(c, 0), int(n)) for c, n in re.findall(r"\{\s*(0x[0-9a-fA-F]+|\d+)\s*,\s*(\d+)\s*\}", body)]


def numbers(body):
    return [int(v) for v in re.findall(r"-?\d+", body)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tables")
    ap.add_argument("--books", default=os.path.join(ROOT, "tools", "sbr_writer", "sbr_books.json"))
    args = ap.parse_args()
    arr = arrays(open(args.tables).read())
    measured = json.load(open(args.books))
    diffs = 0

    def report(msg):
        nonlocal diffs
        diffs += 1
        print("DIFF " + msg)

    for name, mname in BOOKS.items():
        if name not in arr:
            report("%s: not in the tables" % name)
            continue
        cw = codewords(arr[name])
        lav = (len(cw) - 1) // 2
        kraft = sum(2.0 ** -n for _, n in cw)
        codes = sorted(format(c, "0%db" % n) for c, n in cw)
        prefix = [(a, b) for a, b in zip(codes, codes[1:]) if b.startswith(a)]
        status = "complete prefix code" if abs(kraft - 1) < 1e-12 and not prefix else "NOT a complete prefix code"
        if status.startswith("NOT"):
            report("%s: Kraft sum %.9f, %d prefix pairs" % (name, kraft, len(prefix)))
        if mname is None:
            print("%s: %d entries, %s; no measured book to compare" % (name, len(cw), status))
            continue
        m = measured[mname]
        same = unknown = 0
        for i, (c, n) in enumerate(cw):
            mc, mn = m["codes"][i], m["lengths"][i]
            if mc is None or mn is None:
                unknown += 1
            elif (mc, mn) == (c, n):
                same += 1
            else:
                report("%s value %+d: decoder %s (len %d), measured book %s (len %d)" % (
                    name, i - lav, format(c, "0%db" % n), n, format(mc, "0%db" % mn), mn))
        print("%s: %d entries, %s; %d equal to the measured book, %d not measured%s" % (
            name, len(cw), status, same, unknown,
            (" (" + "; ".join(m["problems"]) + ")") if m.get("problems") else ""))

    w = [v / 2.0 ** 31 for v in numbers(arr.get("sbr_qmf_window", ""))]
    if len(w) != 640:
        report("sbr_qmf_window: %d taps" % len(w))
    else:
        asym = max(abs(abs(w[i]) - abs(w[640 - i])) for i in range(1, 320))
        print("sbr_qmf_window: largest |c[i]| - |c[640-i]| %.3g" % asym)
        if asym > 2.0 ** -30:
            report("sbr_qmf_window: not symmetric (%.3g)" % asym)
        for i, v in enumerate(QMF_FIRST):
            if abs(abs(w[i]) - abs(v)) > 1e-9:
                report("sbr_qmf_window[%d]: %.10f, published %.10f" % (i, w[i], v))
    nv = [v / 2.0 ** 30 for v in numbers(arr.get("sbr_noise_values", ""))]
    if len(nv) != 1024:
        report("sbr_noise_values: %d values" % len(nv))
    else:
        for i, (re_, im) in enumerate(NOISE_FIRST):
            if abs(nv[2 * i] - re_) > 1e-7 or abs(nv[2 * i + 1] - im) > 1e-7:
                report("sbr_noise_values[%d]: (%.10f, %.10f), published (%.10f, %.10f)" % (
                    i, nv[2 * i], nv[2 * i + 1], re_, im))
        err = max(max(abs(nv[2 * i] - a), abs(nv[2 * i + 1] - b)) for i, (a, b) in enumerate(NOISE_FIRST))
        # 1e-7 allows a table rounded from single precision (about 5e-8 off).
        print("sbr_noise_values: first %d entries within %.2g of the published values" % (len(NOISE_FIRST), err))
        print("sbr_noise_values: 512 values, largest magnitude part %.6f, mean energy %.6f" % (
            max(abs(v) for v in nv), sum(v * v for v in nv) / 512))
        if max(abs(v) for v in nv) > 1.0:
            report("sbr_noise_values: a value outside the unit square")
    print("%d differences" % diffs)
    sys.exit(1 if diffs else 0)


if __name__ == "__main__":
    main()
