#!/usr/bin/python3
"""Designs the three channel band-pass filters and writes src/rf/FilterTables.cpp.

Each filter is a 127-tap symmetric FIR (b[63 - m] = b[63 + m], b[127] = 0) whose
pass band sits at fs/4. The design is a constrained minimax fit over the 64
free taps (sequential linear programming): the centre taps, the gain at fs/4, the -3 dB (and -1 dB)
edges, the pass-band peak and the noise bandwidth are constraints; the largest
stop-band magnitude is minimised. Every figure is then measured on a dense grid
and the script fails if one is missed.

Run with Debian's interpreter (numpy, scipy): /usr/bin/python3 scripts/design_filters.py
"""
import os
import sys

import numpy as np
import scipy.optimize as so

HALF = 64  # b[63] .. b[126]

# Frequencies in units of fs. "stop" is the distance from fs/4 beyond which the
# response is at least 60 dB below the gain at fs/4.
TARGETS = {
    "12p5": dict(gain=1.2389, edge3=(0.2148, 0.2757), stop=0.0615, nbw=0.0595,
                 centre=(-0.170748, -0.004996, 0.164257), edge1=(0.2214, 0.2712), flat=0.1),
    "6p25": dict(gain=1.2368, edge3=(0.2291, 0.2606), stop=0.0436, nbw=0.0321,
                 centre=(0.099744, 0.003274, -0.098068), edge1=(0.2343, 0.2561), flat=0.1),
    "25": dict(gain=1.2434, edge3=(0.1899, 0.3051), stop=0.087, nbw=0.1156,
               centre=(0.303380, 0.001566, -0.273572), peak=(0.29, 1.06)),
}
ORDER = ("12p5", "6p25", "25")  # layout of BandPassTables
ROUND = 5e-5                    # half a unit of the last tabled digit
MARGIN = 3e-5                   # how close to ROUND the design may go
DC_LIMIT = 0.0002               # absolute gain at 0 (the DC test wants < 0.0003)


def cos_basis(f):
    """Rows give the zero-phase amplitude A(f) = a0 + 2 sum a_m cos(2 pi f m)."""
    f = np.atleast_1d(np.asarray(f, dtype=float))
    m = np.arange(HALF)
    basis = 2.0 * np.cos(2.0 * np.pi * np.outer(f, m))
    basis[:, 0] = 1.0
    return basis


def cos_basis_slope(f):
    f = np.atleast_1d(np.asarray(f, dtype=float))
    m = np.arange(HALF)
    return -4.0 * np.pi * m * np.sin(2.0 * np.pi * np.outer(f, m))


def full_taps(half):
    return np.concatenate([half[:0:-1], half, [0.0]])


def design(target):
    centre = np.array(target["centre"])
    # Design with a positive gain at fs/4; a table whose centre taps say the
    # opposite is negated at the end.
    sign = 1.0 if centre[0] - 2.0 * centre[2] > 0 else -1.0
    centre = centre * sign
    g = target["gain"]
    lo3, hi3 = target["edge3"]
    d = target["stop"]
    e = MARGIN
    # "-3 dB" is read both as 3.0 dB and as half power: both crossings must
    # round to the tabled edge.
    k3_low, k3_high = 10 ** (-3 / 20), 1 / np.sqrt(2)
    grid = np.linspace(0.0, 0.5, 4001)

    # Linear program over x = (a0 .. a63, t): minimise t, the largest
    # stop-band magnitude. a_m = b[63 + m].
    rows, limits = [], []

    def at_most(basis, value):
        rows.append(np.hstack([basis, np.zeros((basis.shape[0], 1))]))
        limits.append(np.full(basis.shape[0], value))

    def at_least(basis, value):
        at_most(-basis, -value)

    stop = cos_basis(grid[np.abs(grid - 0.25) >= d])
    for s in (1.0, -1.0):
        rows.append(np.hstack([s * stop, -np.ones((stop.shape[0], 1))]))
        limits.append(np.zeros(stop.shape[0]))
    at_most(cos_basis(0.0), DC_LIMIT)
    at_least(cos_basis(0.0), -DC_LIMIT)
    # Both -3 dB crossings within MARGIN of the tabled edges, and a single
    # crossing on each side.
    at_most(cos_basis([lo3 - e, hi3 + e]), g * k3_high)
    inner = cos_basis(grid[(grid >= lo3 + e) & (grid <= hi3 - e)])
    at_least(np.vstack([cos_basis([lo3 + e, hi3 - e]), inner]), g * k3_low)
    at_most(cos_basis(grid[((grid < lo3 - e) & (grid > 0.25 - d)) | ((grid > hi3 + e) & (grid < 0.25 + d))]),
            g * k3_high)
    eq_rows = [np.hstack([np.eye(3), np.zeros((3, HALF - 2))]), np.hstack([cos_basis(0.25), [[0.0]]])]
    eq_values = [centre, [g]]
    if "edge1" in target:
        lo1, hi1 = target["edge1"]
        k1 = 10 ** (-1 / 20)
        at_most(inner, g * 10 ** ((target["flat"] - 0.005) / 20))
        at_most(cos_basis([lo1 - e, hi1 + e]), g * k1)
        at_least(np.vstack([cos_basis([lo1 + e, hi1 - e]), cos_basis(grid[(grid >= lo1 + e) & (grid <= hi1 - e)])]),
                 g * k1)
        at_most(cos_basis(grid[((grid < lo1 - e) & (grid > lo3)) | ((grid > hi1 + e) & (grid < hi3))]), g * k1)
    else:
        f_peak, db_peak = target["peak"]
        top = g * 10 ** (db_peak / 20)
        at_most(inner, top)
        eq_rows.append(np.hstack([np.vstack([cos_basis(f_peak), cos_basis_slope(f_peak)]), np.zeros((2, 1))]))
        eq_values.append([top, 0.0])
    a_ub, b_ub = np.vstack(rows), np.concatenate(limits)
    a_eq, b_eq = np.vstack(eq_rows), np.concatenate(eq_values)

    # The noise bandwidth a^T N a is quadratic: hold its linearisation at the
    # target and iterate within a shrinking trust region (sequential LP).
    fine = np.linspace(0.0, 0.5, 20001)
    fine_basis = cos_basis(fine)
    weights = np.full(fine.size, 0.5 / (fine.size - 1))
    weights[[0, -1]] /= 2
    noise = (fine_basis * weights[:, None]).T @ fine_basis / g ** 2

    cost = np.zeros(HALF + 1)
    cost[-1] = 1.0
    half, radius = None, 0.05
    for _ in range(60):
        eq_a, eq_b = a_eq, b_eq
        bounds = [(None, None)] * HALF + [(0.0, None)]
        if half is not None:
            grad = 2.0 * noise @ half
            eq_a = np.vstack([a_eq, np.hstack([grad, [0.0]])])
            eq_b = np.concatenate([b_eq, [target["nbw"] - half @ noise @ half + grad @ half]])
            bounds = [(v - radius, v + radius) for v in half] + [(0.0, None)]
        result = so.linprog(cost, A_ub=a_ub, b_ub=b_ub, A_eq=eq_a, b_eq=eq_b, bounds=bounds, method="highs")
        if result.status != 0:
            if half is None:
                raise RuntimeError("the constraints admit no filter")
            radius *= 0.5
            continue
        half = result.x[:HALF]
        if abs(half @ noise @ half - target["nbw"]) < 1e-7:
            break
        radius = max(radius * 0.7, 1e-4)
    return full_taps(half * sign)


def measure(taps):
    """The figures of a table, measured on a grid of 1e-6 fs."""
    f = np.linspace(0.0, 0.5, 500001)
    # Horner-free evaluation in blocks to keep memory small.
    mag = np.empty(f.size)
    n = np.arange(taps.size)
    for s in range(0, f.size, 20000):
        mag[s:s + 20000] = np.abs(np.exp(-2j * np.pi * np.outer(f[s:s + 20000], n)) @ taps)
    g = np.abs(np.exp(-2j * np.pi * 0.25 * n) @ taps)
    db = 20 * np.log10(np.maximum(mag, 1e-300) / g)

    def band(level_db):
        idx = np.where(db >= -level_db)[0]
        return f[idx[0]], f[idx[-1]]

    loud = np.where(db > -60)[0]
    return dict(
        gain=g,
        edge3_3=band(3.0),
        edge3_half=band(10 * np.log10(2)),
        edge1=band(1.0),
        stop=max(0.25 - f[loud[0]], f[loud[-1]] - 0.25),
        depth=lambda dist: -db[np.abs(f - 0.25) >= dist].max(),
        nbw=np.trapz(mag ** 2, f) / g ** 2,
        peak_db=db.max(),
        peak_f=f[db.argmax()],
        dc=mag[0],
        centre=(taps[63], taps[62], taps[61]),
        symmetric=bool(np.all(taps[:63] == taps[126:63:-1]) and taps[127] == 0.0),
    )


def check(name, target, got):
    faults = []

    def near(what, value, want, tol=ROUND):
        if abs(value - want) > tol:
            faults.append(f"{what}: {value:.6f} instead of {want}")

    near("gain at fs/4", got["gain"], target["gain"])
    for key in ("edge3_3", "edge3_half"):
        near(f"-3 dB low ({key})", got[key][0], target["edge3"][0])
        near(f"-3 dB high ({key})", got[key][1], target["edge3"][1])
    near("noise bandwidth", got["nbw"], target["nbw"])
    if got["stop"] > target["stop"]:
        faults.append(f"60 dB distance {got['stop']:.5f} > {target['stop']}")
    for k in range(3):
        near(f"centre tap {k}", got["centre"][k], target["centre"][k], 5e-7)
    if got["dc"] >= 0.0003:
        faults.append(f"gain at 0 {got['dc']}")
    if not got["symmetric"]:
        faults.append("not symmetric")
    if "edge1" in target:
        near("-1 dB low", got["edge1"][0], target["edge1"][0])
        near("-1 dB high", got["edge1"][1], target["edge1"][1])
        if got["peak_db"] > target["flat"]:
            faults.append(f"pass-band peak {got['peak_db']:.4f} dB")
    else:
        near("pass-band peak dB", got["peak_db"], target["peak"][1], 0.005)
        near("pass-band peak frequency", got["peak_f"], target["peak"][0], 0.005)
    return [f"{name}: {fault}" for fault in faults]


def cpp_source(tables):
    lines = [
        "// Generated by scripts/design_filters.py - do not edit; rerun the script.",
        "// Channel band-pass filters: 127-tap symmetric FIRs centred at fs/4,",
        "// b[127] = 0.",
        "",
        '#include "rf/SignalPower.hpp"',
        "",
        "// clang-format off",
        "const double BandPassTables[3][kBandPassTapCount] = {",
    ]
    for name in ORDER:
        lines.append(f"    // {name.replace('p', '.')} kHz channel")
        lines.append("    {")
        taps = tables[name]
        for row in range(0, 128, 4):
            lines.append("        " + " ".join(f"{float(t)!r}," for t in taps[row:row + 4]))
        lines.append("    },")
    lines.append("};")
    lines.append("// clang-format on")
    lines.append("")
    for idx, name in enumerate(ORDER):
        lines.append(f"const double (&BandPass{name}Taps)[kBandPassTapCount] = BandPassTables[{idx}];")
    return "\n".join(lines) + "\n"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tables, faults = {}, []
    for name in ORDER:
        taps = design(TARGETS[name])
        got = measure(taps)
        tables[name] = taps
        faults += check(name, TARGETS[name], got)
        print(f"{name}: gain {got['gain']:.5f}, -3 dB {got['edge3_3'][0]:.5f}..{got['edge3_3'][1]:.5f} "
              f"(half power {got['edge3_half'][0]:.5f}..{got['edge3_half'][1]:.5f}), "
              f"-1 dB {got['edge1'][0]:.5f}..{got['edge1'][1]:.5f}, 60 dB within {got['stop']:.5f}, "
              f"noise bw {got['nbw']:.5f}, peak {got['peak_db']:.4f} dB at {got['peak_f']:.4f}, "
              f"gain at 0 {got['dc']:.2e}, stop band {got['depth'](TARGETS[name]['stop']):.1f} dB down")
    if faults:
        print("\n".join(faults), file=sys.stderr)
        return 1
    path = os.path.join(root, "src", "rf", "FilterTables.cpp")
    with open(path, "w") as out:
        out.write(cpp_source(tables))
    print(f"wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
