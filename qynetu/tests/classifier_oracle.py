#!/usr/bin/python3
"""PyTorch models of the classifier layers' exported forms.

  classifier_oracle.py adaptive CASES.json RESULTS.txt
      per case ("x" flat values, "shape" [n, c, h, w], "out" [oh, ow]) a
      line of torch.nn.functional.adaptive_avg_pool2d's values.
"""
import json
import sys

import numpy as np
import torch


def adaptive(case):
    x = torch.tensor(np.array(case["x"], dtype=np.float32).reshape(case["shape"]))
    return torch.nn.functional.adaptive_avg_pool2d(x, case["out"]).flatten().tolist()


def main():
    kind, cases_path, out_path = sys.argv[1:4]
    with open(cases_path) as f:
        cases = json.load(f)
    model = {"adaptive": adaptive}[kind]
    with open(out_path, "w") as out:
        for case in cases:
            out.write(" ".join(repr(float(v)) for v in model(case)) + "\n")


if __name__ == "__main__":
    main()
