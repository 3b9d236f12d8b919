#!/usr/bin/env python3
"""Independent reference values for the Fe-Ni binary matrix-correction test.

Reads the fixture files beside this script (elements.ndb, edge_energies.csv) with its own
minimal parsers and evaluates the Heinrich mass absorption coefficients, the ZAF factors
(Bethe / Duncumb-Reed, Philibert-Heinrich, Reed fluorescence) and the XPP phi-rho-z factor
(Pouchou and Pichoir 1991, double-exponential form) from their published formulas, written out here from scratch. Run: python3 binary_fe_ni_reference.py
Specimen: Fe 0.5, Ni 0.5 by mass; E0 = 20 keV; take-off angle 40 degrees.
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def load():
    db = {}
    cur = None
    in_lines = False
    for raw in open(os.path.join(HERE, "elements.ndb")):
        t = raw.split()
        if not t:
            continue
        if t[0] == "Element":
            cur = {"Z": int(t[3]), "A": float(t[7]), "shells": [], "lines": []}
            db[t[1]] = cur
        elif t[0] == "Edge":
            cur["shells"].append((t[1][0], float(t[2]) / 1000, float(t[3]), float(t[4])))
        elif t[0] == "Lines":
            in_lines = True
        elif t[0] == "EndLines":
            in_lines = False
        elif in_lines:
            cur["lines"].append((t[0][0], float(t[2]) / 1000, float(t[3])))
    edges = {}
    for raw in open(os.path.join(HERE, "edge_energies.csv")):
        s = raw.strip()
        if not s or s.startswith("#") or s.startswith("Z"):
            continue
        f = s.split(",")
        edges[int(f[0])] = [float(x) for x in f[1:11]]
    for el in db.values():
        el["edges"] = edges.get(el["Z"], [0.0] * 10)
    return db


def mac(el, e_kev):
    """Heinrich (1986) mass absorption coefficient, cm2/g."""
    E = e_kev * 1000
    Z, A = el["Z"], el["A"]
    K, L1, L2, L3, M1, M2, M3, M4, M5, X = el["edges"]
    if E <= 10:
        return 1e6
    if Z < 3 or Z > 95 or A <= 0:
        return -1
    a = 0.0
    if E > K:
        if Z < 6:
            C = 0.001808599 * Z - 0.000287536
            n = 3.34745 + 0.02652873 * Z - 0.01273815 * Z**2
            b = 24.4545 + 155.6055 * Z - 14.15422 * Z**2
            a = 18.2 * Z - 103
        else:
            C = 0.005253 + 0.00133257 * Z - 7.5937e-5 * Z**2 + 1.69357e-6 * Z**3 - 1.3975e-8 * Z**4
            n = 3.112 - 0.0121 * Z
            b = 47 * Z + 6.52 * Z**2 - 0.152624 * Z**3
    elif E > L3:
        C = (-9.24e-5 + 1.41478e-4 * Z - 5.24999e-6 * Z**2 + 9.85296e-8 * Z**3
             - 9.07306e-10 * Z**4 + 3.19245e-12 * Z**5)
        if L2 <= E < L1:
            C *= 0.858
        elif E < L2:
            C *= 0.8933 - 0.00829 * Z + 6.38e-5 * Z**2
        n = 2.7575 + 0.001889 * Z - 4.982e-5 * Z**2
        b = 17.8096 * Z + 0.067429 * Z**2 + 0.01253775 * Z**3 - 1.16286e-4 * Z**4
    elif E > M1:
        if Z < 30:
            C = 0.01889757 - 0.0018517159 * Z + 6.9602789e-5 * Z**2 - 1.1641145e-6 * Z**3 + 7.2773258e-9 * Z**4
        else:
            C = 0.0030039 - 1.73663566e-4 * Z + 4.0424792e-6 * Z**2 - 4.0585911e-8 * Z**3 + 1.497763e-10 * Z**4
        n = 0.5385 + 0.084597 * Z - 0.00108246 * Z**2 + 4.4509e-6 * Z**3
        b = 10.2575657 * Z - 0.822863477 * Z**2 + 0.0263199611 * Z**3 - 1.8641019e-4 * Z**4
        if Z < 61:
            a = Z * (5.654 - 0.536839169 * Z + 0.018972278 * Z**2 - 1.683474e-4 * Z**3)
        else:
            a = Z * (51.114164 * Z - 0.699473097 * Z**2 + 0.0031779619 * Z**3 - 1232.4022)
    elif E >= M5:
        C = (7.7708e-5 - 7.83544e-6 * Z + 2.209365e-7 * Z**2 - 1.29086e-9 * Z**3) * \
            (1.406 + 0.0162 * Z - 6.561e-4 * Z**2 + 4.865e-6 * Z**3)
        if E >= M2:
            C *= 0.584 + 0.01955 * Z - 1.285e-4 * Z**2
        elif E >= M3:
            C *= 1.082 + 0.001366 * Z
        elif E >= M4:
            C *= 0.95
        else:
            C *= 1.6442 - 0.048 * Z + 4.0664e-4 * Z**2
        n = 3 - 0.004 * Z
        b = 4.62 * Z - 0.04 * Z**2
        a = (2.51 - 0.052 * Z + 3.78e-4 * Z**2) * M4
    else:
        C = 1.08 * (0.0043156 - 1.4653e-4 * Z + 1.707073e-6 * Z**2 - 6.69827e-9 * Z**3)
        n = 0.3736 + 0.02401 * Z
        b = 19.64 * Z - 0.61239 * Z**2 + 0.00539309 * Z**3
        a = 4.5 * Z - 113
    mu0 = C * Z**4 / A * (12397.0 / E) ** n
    if X <= 0 or E > X:
        return mu0 * (1 - math.exp((a - E) / b))
    m = mu0 * (1 - math.exp((a - X) / b))
    Ec = 1042 - 31.1812 * Z + 0.252 * Z**2
    return (E - Ec) * 1.02 * m / (X - Ec) if E > Ec else m


def mac_mix(db, comp, e):
    return sum(c * mac(db[s], e) for s, c in comp.items()) / sum(comp.values())


def J(Z):
    return (9.76 * Z + 58.5 * Z ** -0.19) / 1000


def stopping(el, E):
    j = J(el["Z"])
    return el["Z"] / el["A"] / E * math.log(1.166 * E / j)


B = [
    [-0.00581, 0.02162, -0.05137, 0.09213, -0.08619, 0.02962],
    [-1.609e-4, -8.298e-4, 2.8791e-3, -4.7744e-3, 4.654e-3, -1.7676e-3],
    [5.4e-6, 1.9184e-5, -7.5733e-5, 1.2005e-4, -1.107e-4, 4.1792e-5],
    [-5.725e-8, -2.1645e-7, 8.8128e-7, -1.3606e-6, 1.1775e-6, -4.2445e-7],
    [2.095e-10, 8.947e-10, -3.651e-9, 5.5694e-9, -4.6079e-9, 1.5851e-9],
]


def r_element(Z, W):
    r = 1 + sum(Z ** (k + 1) * sum(B[k][j] * W**j for j in range(6)) for k in range(5))
    return min(max(r, 0.001), 1.0)


def zaf_z(db, comp, em, Ec, E0):
    Em = (Ec + E0) / 2
    Se = stopping(db[em], Em)
    Ss = sum(c * stopping(db[s], Em) for s, c in comp.items()) / sum(comp.values())
    W = Ec / E0
    Rs = sum(c * r_element(db[s]["Z"], W) for s, c in comp.items()) / sum(comp.values())
    Rp = r_element(db[em]["Z"], W)
    return Rp / Rs * Ss / Se


def f_chi(chi, sigma, h):
    x = chi / sigma + 1
    return (1 + h) / (x * (1 + h * x))


def zaf_a(db, comp, em, El, Ec, E0, psi):
    sigma = 450000 / (E0**1.65 - Ec**1.65)
    hs = sum(c * 1.2 * db[s]["A"] / db[s]["Z"] ** 2 for s, c in comp.items()) / sum(comp.values())
    hp = 1.2 * db[em]["A"] / db[em]["Z"] ** 2
    u = f_chi(mac_mix(db, comp, El) / math.sin(psi), sigma, hs)
    v = f_chi(mac(db[em], El) / math.sin(psi), sigma, hp)
    return v / u


def zaf_f(db, comp, em, El, fam, E0, psi):
    shell = next(s for s in db[em]["shells"] if s[0] == fam)
    Ei, ri = shell[1], shell[3]
    muL = mac_mix(db, comp, El)
    sig = 450000 / (E0**1.65 - Ei**1.65)
    Ui = E0 / Ei
    D = Ui * math.log(Ui) - Ui + 1
    total = 0.0
    for s, c in comp.items():
        if s == em:
            continue
        for (fq, Eq, wq) in db[s]["lines"]:
            if not (Ei <= Eq < E0):
                continue
            sj = next(x for x in db[s]["shells"] if x[0] == fq)
            Ej, wj = sj[1], sj[2]
            assert fq == fam == "K"
            muq = mac_mix(db, comp, Eq)
            muiq = mac(db[em], Eq)
            u = muL / (muq * math.sin(psi))
            v = sig / muq
            Uj = E0 / Ej
            G = (Uj * math.log(Uj) - Uj + 1) / D
            total += ((math.log(1 + v) / v + math.log(1 + u) / u) * 0.5 * c * muiq / muq
                      * (ri - 1) / ri * wj * db[em]["A"] / db[s]["A"] * G * wq)
    return 1 / (1 + total)


def xpp_params(db, comp, Ec, E0, m):
    """Published XPP depth distribution (Pouchou and Pichoir 1991) of one composition."""
    cs = sum(comp.values())
    C = {s: c / cs for s, c in comp.items()}
    M = sum(c * db[s]["Z"] / db[s]["A"] for s, c in C.items())
    Zb = sum(c * math.sqrt(db[s]["Z"]) for s, c in C.items()) ** 2
    Jb = math.exp(sum(c * db[s]["Z"] / db[s]["A"] * math.log(J_pap(db[s]["Z"])) for s, c in C.items()) / M)
    U0 = E0 / Ec
    V0 = E0 / Jb
    terms = [(6.6e-6, 0.78), (1.12e-5 * (1.35 - 0.45 * Jb**2), 0.1), (2.2e-6 / Jb, -0.5 + 0.25 * Jb)]
    inv_s = 0.0
    for Dk, Pk in terms:
        Tk = 1 + Pk - m
        inv_s += Dk * (V0 / U0) ** Pk * (Tk * U0**Tk * math.log(U0) - U0**Tk + 1) / Tk**2
    inv_s *= U0 / (V0 * M)
    Q = math.log(U0) / (U0**m * Ec**2)
    eta = 1.75e-3 * Zb + 0.37 * (1 - math.exp(-0.015 * Zb**1.3))
    W = 0.595 + eta / 3.7 + eta**4.55
    q = (2 * W - 1) / (1 - W)
    L = 1 + U0 * (math.log(U0) - 1)
    G = (U0 - 1 - (1 - U0 ** -(1 + q)) / (1 + q)) / ((2 + q) * L)
    R = 1 - eta * W * (1 - G)
    F = R * inv_s / Q
    phi0 = 1 + 3.3 * (1 - U0 ** -(2 - 2.3 * eta)) * eta**1.2
    X = 1 + 1.3 * math.log(Zb)
    Y = 0.2 + Zb / 200
    phibar = max(1 + X * math.log(1 + Y * (1 - U0**-0.42)) / math.log(1 + Y), phi0)
    Rb = F / phibar
    g = 0.22 * math.log(4 * Zb) * (1 - 2 * math.exp(-Zb * (U0 - 1) / 15))
    h = 1 - 10 * (1 - 1 / (1 + U0 / 10)) / Zb**2
    b = math.sqrt(2) * (1 + math.sqrt(max(0.0, 1 - Rb * phi0 / F))) / Rb
    gh4 = min(g * h**4, 0.9 * b * Rb**2 * (b - 2 * phi0 / F))
    P = gh4 * F / Rb**2
    a = (P + b * (2 * phi0 - b * F)) / (b * F * (2 - b * Rb) - phi0)
    eps = (a - b) / b
    Bc = (b**2 * F * (1 + eps) - P - phi0 * b * (2 + eps)) / eps
    Ac = (Bc / b + phi0 - b * F) * (1 + eps) / eps
    return dict(phi0=phi0, A=Ac, a=a, B=Bc, b=b)


def J_pap(Z):
    return 1e-3 * Z * (10.04 + 8.25 * math.exp(-Z / 11.22))


def xpp_emitted(p, chi):
    return p["A"] / (p["a"] + chi) + (p["phi0"] - p["A"]) / (p["b"] + chi) + p["B"] / (p["b"] + chi) ** 2


def xpp_factor(db, comp, em, El, Ec, E0, psi):
    m = 0.86 + 0.12 * math.exp(-(db[em]["Z"] / 5) ** 2)  # K lines only here
    Is = xpp_emitted(xpp_params(db, comp, Ec, E0, m), mac_mix(db, comp, El) / math.sin(psi))
    Ip = xpp_emitted(xpp_params(db, {em: 1.0}, Ec, E0, m), mac(db[em], El) / math.sin(psi))
    return Ip / Is


if __name__ == "__main__":
    db = load()
    comp = {"Fe": 0.5, "Ni": 0.5}
    E0, psi = 20.0, math.radians(40.0)
    # One energy in every absorption region (Fe: K, L1..L2, below L2, M1..L3, M; Au: M2.., M3..M2,
    # M4..M3, M5..M4, below M5) and the X cut-off branch (Fe with X = 500 eV, above and below its E_c of 401.6 eV).
    for sym, e in [("Fe", 10.0), ("Fe", 0.8), ("Fe", 0.715), ("Fe", 0.3), ("Fe", 0.06), ("Au", 3.2),
                   ("Au", 3.0), ("Au", 2.5), ("Au", 2.25), ("Au", 2.0), ("Al", 3.0), ("O", 0.3)]:
        print("mac %s@%g %.12g" % (sym, e, mac(db[sym], e)))
    fe = dict(db["Fe"])
    fe["edges"] = db["Fe"]["edges"][:9] + [500.0]
    print("mac Fe(X=500)@0.45 %.12g  @0.3 %.12g" % (mac(fe, 0.45), mac(fe, 0.3)))
    print("mac Fe@FeKa %.12g" % mac(db["Fe"], 6.4038))
    print("mac Ni@FeKa %.12g" % mac(db["Ni"], 6.4038))
    print("mac Fe@NiKa %.12g" % mac(db["Fe"], 7.4782))
    print("mac Ni@NiKa %.12g" % mac(db["Ni"], 7.4782))
    print("Fe Ka: Z %.12g A %.12g F %.12g XPP %.12g" % (
        zaf_z(db, comp, "Fe", 7.112, E0), zaf_a(db, comp, "Fe", 6.4038, 7.112, E0, psi),
        zaf_f(db, comp, "Fe", 6.4038, "K", E0, psi), xpp_factor(db, comp, "Fe", 6.4038, 7.112, E0, psi)))
    print("Ni Ka: Z %.12g A %.12g XPP %.12g" % (
        zaf_z(db, comp, "Ni", 8.333, E0), zaf_a(db, comp, "Ni", 7.4782, 8.333, E0, psi),
        xpp_factor(db, comp, "Ni", 7.4782, 8.333, E0, psi)))


def converge(db, ratios, E0, psi, use_xpp):
    """Fixed-point iteration C_i = k_i Z_i A_i F_i / sum over rows, as the driver does."""
    lines = {"Fe": (6.4038, 7.112), "Ni": (7.4782, 8.333)}
    total = sum(ratios.values())
    c = {s: k / total for s, k in ratios.items()}
    for _ in range(30):
        n = {}
        for s, k in ratios.items():
            El, Ec = lines[s]
            F = zaf_f(db, c, s, El, "K", E0, psi) if s == "Fe" else 1.0
            if use_xpp:
                n[s] = k * xpp_factor(db, c, s, El, Ec, E0, psi) * F
            else:
                n[s] = k * zaf_z(db, c, s, Ec, E0) * zaf_a(db, c, s, El, Ec, E0, psi) * F
        S = sum(n.values())
        new = {s: v / S for s, v in n.items()}
        change = max(abs(new[s] - c[s]) for s in c)
        c = new
        if change < 1e-4:
            break
    return c


if __name__ == "__main__":
    db = load()
    for use_xpp in (False, True):
        c = converge(db, {"Fe": 0.5, "Ni": 0.45}, 20.0, math.radians(40.0), use_xpp)
        print("converged %s: Fe %.12g Ni %.12g" % ("XPP" if use_xpp else "ZAF", c["Fe"], c["Ni"]))
