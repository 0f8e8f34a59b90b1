#!/usr/bin/python3
"""Sliding-window inference of a TorchScript module with plain PyTorch, the way Python users write it.

The peer of bench_TorchPatchInferenceBench: the same 256^3 float volume (value i % 1000 * 0.5 at linear index i),
64^3 windows at a step of 48 voxels (125 windows, the last one ending at the border), the same centre-weighted map
(1 in the central half of every axis, a Gaussian fall-off towards the border), each window run through the module in
inference mode, the weighted predictions and the weights accumulated, and the sum divided by the weights at the end.

    torch_sliding_window.py MODULE.pt [--threads 8] [--repetitions 5]
        runs the sliding window and the module's forward passes alone, prints the median of each and the peak
        resident memory the sliding window adds, in volumes' bytes (with --memory only the memory).
    torch_sliding_window.py --serve [--threads 8]
        answers lines "window MODULE.pt" and "forward MODULE.pt" on standard input with the seconds of one run on
        standard output (the benchmark uses this to time the peer inside its own run).

Needs Debian's python3-torch (the libtorch of libtorch-dev); run it with /usr/bin/python3.
"""

import argparse
import statistics
import sys
import time

import torch

N = 256
PATCH = 64
STEP = 48


def origins():
    """Window origins along one axis: a step of 48, the last window ending at the border."""
    result = []
    p = 0
    while True:
        if p + PATCH >= N:
            result.append(N - PATCH)
            return result
        result.append(p)
        p += STEP


def volume():
    return (torch.arange(N * N * N, dtype=torch.int64) % 1000).to(torch.float32).mul_(0.5).reshape(1, 1, N, N, N)


def weight_map():
    """1 where |c| <= extent / 4, else exp(-((|c| - extent / 4) / (extent / 6))^2), c the voxel centre's distance
    from the window's centre; the product of the three axes' factors."""
    c = (torch.arange(PATCH, dtype=torch.float64) - (PATCH / 2 - 0.5)).abs()
    q, d = PATCH / 4, PATCH / 6
    f = torch.where(c <= q, torch.ones_like(c), torch.exp(-((c - q) / d) ** 2)).to(torch.float32)
    return (f[:, None, None] * f[None, :, None] * f[None, None, :]).reshape(1, 1, PATCH, PATCH, PATCH)


def load(path):
    module = torch.jit.load(path, map_location="cpu")
    module.eval()
    return module


def sliding_window(module, x, weights):
    out = torch.zeros_like(x)
    weight_sum = torch.zeros_like(x)
    o = origins()
    with torch.inference_mode():
        for z in o:
            for y in o:
                for xo in o:
                    window = x[:, :, z:z + PATCH, y:y + PATCH, xo:xo + PATCH]
                    prediction = module(window)
                    out[:, :, z:z + PATCH, y:y + PATCH, xo:xo + PATCH] += prediction * weights
                    weight_sum[:, :, z:z + PATCH, y:y + PATCH, xo:xo + PATCH] += weights
        out /= weight_sum
    return out


def forward_passes(module, x):
    o = origins()
    with torch.inference_mode():
        for z in o:
            for y in o:
                for xo in o:
                    module(x[:, :, z:z + PATCH, y:y + PATCH, xo:xo + PATCH].contiguous())


def timed(f, *args):
    start = time.perf_counter()
    f(*args)
    return time.perf_counter() - start


def status_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def serve(x, weights):
    modules = {}
    for line in sys.stdin:
        words = line.split()
        if len(words) != 2 or words[0] not in ("window", "forward"):
            print("error", flush=True)
            continue
        if words[1] not in modules:
            modules[words[1]] = load(words[1])
            forward_passes(modules[words[1]], x)  # the first passes set libtorch up
        module = modules[words[1]]
        seconds = timed(sliding_window, module, x, weights) if words[0] == "window" else timed(forward_passes,
                                                                                               module, x)
        print(f"{seconds:.6f}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("module", nargs="?")
    parser.add_argument("--serve", action="store_true")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--memory", action="store_true", help="measure the memory only")
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    x = volume()
    weights = weight_map()
    if args.serve:
        serve(x, weights)
        return
    if not args.module:
        parser.error("a module file is needed unless --serve is given")
    module = load(args.module)
    # The first window sets libtorch up (thread pools, code pages), which the memory figure leaves out.
    with torch.inference_mode():
        module(x[:, :, :PATCH, :PATCH, :PATCH])
    before = status_kb("VmRSS")
    sliding_window(module, x, weights)
    peak = status_kb("VmHWM")
    volume_kb = N * N * N * 4 / 1024
    memory = (f"peak memory added {(peak - before) / 1024:.1f} MB = {(peak - before) / volume_kb:.2f} x the volume's "
              f"{volume_kb / 1024:.1f} MB")
    if args.memory:
        print(f"Python sliding window, {args.module}: {memory}")
        return
    windows = statistics.median(timed(sliding_window, module, x, weights) for _ in range(args.repetitions))
    forwards = statistics.median(timed(forward_passes, module, x) for _ in range(args.repetitions))
    print(f"{args.module}: sliding window {windows * 1000:.1f} ms, forward passes alone {forwards * 1000:.1f} ms "
          f"(medians of {args.repetitions}, {args.threads} threads); {memory}")


if __name__ == "__main__":
    main()
