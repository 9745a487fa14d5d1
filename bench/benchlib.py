"""What bench/run, bench/wine-run and bench/refill-counts share: commands, the release build of a
tree with its benchmarks, and a private Xvfb."""
import os
import subprocess
import sys
import time


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build_release(src, out, *targets):
    """Configures and builds src's release configuration with the benchmarks in out."""
    sh(["cmake", "-S", src, "-B", out, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
        "-DOBLENTA_BUILD_BENCH=ON"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", out, "-j4", "--target", *targets], stdout=subprocess.DEVNULL)


def start_xvfb(first):
    """An Xvfb of its own on the first free display from :first on; (process, display)."""
    for n in range(first, first + 40):
        if not os.path.exists(f"/tmp/.X{n}-lock"):
            p = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-noreset",
                                  "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            time.sleep(1.0)
            if p.poll() is None:
                return p, f":{n}"
    sys.exit("no free X display")
