// Sine and cosine in plain IEEE double arithmetic: a Cody-Waite reduction by
// pi/2 and the minimax kernels of fdlibm (Sun Microsystems, 1993), so both
// builds compute the same bits. The art library is compiled without
// floating-point contraction, so no fused multiply-add changes the rounding.
#include <cmath>

#include "launcher/art/raster_internal.h"

namespace art {

namespace {

// pi/2 split into a 33-bit head and a tail, and the tail's own tail.
constexpr double kInvPio2 = 6.36619772367581382433e-01;
constexpr double kPio2Hi = 1.57079632673412561417e+00;
constexpr double kPio2Mid = 6.07710050630396597660e-11;
constexpr double kPio2Lo = 2.02226624879595063154e-21;

// sin(x + y) for |x + y| <= pi/4, y a small correction of x.
double kernelSin(double x, double y) {
  constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03, S3 = -1.98412698298579493134e-04,
                   S4 = 2.75573137070700676789e-06, S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
  const double z = x * x;
  const double v = z * x;
  const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) for |x + y| <= pi/4.
double kernelCos(double x, double y) {
  constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03, C3 = 2.48015872894767294178e-05,
                   C4 = -2.75573143513906633035e-07, C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
  const double z = x * x;
  const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + (z * r - x * y));
}

struct Reduced {
  int quadrant;   // n mod 4
  double hi, lo;  // x - n*pi/2 as hi + lo
};

Reduced reduce(double x) {
  const double n = std::nearbyint(x * kInvPio2);
  // Each product n*part is exact enough: the parts carry few significant bits.
  const double r = x - n * kPio2Hi;
  const double w = n * kPio2Mid;
  const double t = r - w;
  const double w2 = n * kPio2Lo;
  const double hi = t - w2;
  const double lo = ((r - t) - w) + ((t - hi) - w2);
  const double q = std::fmod(n, 4.0);
  return {int(q < 0 ? q + 4 : q), hi, lo};
}

}  // namespace

double sinOf(double x) {
  if (!std::isfinite(x)) return std::nan("");
  if (std::fabs(x) < 0x1p-27) return x;
  const Reduced r = reduce(x);
  switch (r.quadrant) {
    case 0:
      return kernelSin(r.hi, r.lo);
    case 1:
      return kernelCos(r.hi, r.lo);
    case 2:
      return -kernelSin(r.hi, r.lo);
    default:
      return -kernelCos(r.hi, r.lo);
  }
}

double cosOf(double x) {
  if (!std::isfinite(x)) return std::nan("");
  if (std::fabs(x) < 0x1p-27) return 1.0;
  const Reduced r = reduce(x);
  switch (r.quadrant) {
    case 0:
      return kernelCos(r.hi, r.lo);
    case 1:
      return -kernelSin(r.hi, r.lo);
    case 2:
      return -kernelCos(r.hi, r.lo);
    default:
      return kernelSin(r.hi, r.lo);
  }
}

}  // namespace art
