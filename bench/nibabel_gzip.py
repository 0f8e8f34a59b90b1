#!/usr/bin/python3
"""Writing and reading a compressed NIfTI file with nibabel's defaults, the way Python users do.

The peer of bench_NiftiGzipBench. It answers lines on standard input with the seconds of one run on standard output:

    load NAME SOURCE.nii   reads an uncompressed file into memory as the volume NAME (not timed; answers 0)
    write NAME OUT.nii.gz  nib.save of the volume NAME (its data and affine) with nibabel's defaults
    read IN.nii.gz         nib.load and the data as an array in the file's own type (np.asanyarray(img.dataobj),
                           which is faster than get_fdata's float64)

Needs Debian's python3-nibabel; run it with /usr/bin/python3.
"""

import sys
import time

import nibabel as nib
import numpy as np


def main():
    volumes = {}
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "load":
            image = nib.load(words[2])
            volumes[words[1]] = (np.array(image.dataobj), image.affine)
            seconds = 0.0
        elif words[0] == "write":
            data, affine = volumes[words[1]]
            start = time.perf_counter()
            nib.save(nib.Nifti1Image(data, affine), words[2])
            seconds = time.perf_counter() - start
        elif words[0] == "read":
            start = time.perf_counter()
            data = np.asanyarray(nib.load(words[1]).dataobj)
            seconds = time.perf_counter() - start
            del data
        else:
            seconds = -1.0
        print(seconds, flush=True)


if __name__ == "__main__":
    main()
