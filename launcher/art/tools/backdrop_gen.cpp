// Paints the launcher's backdrop photo: a wet city street at night, seen down
// its middle towards a vanishing point right of centre, with lit windows,
// sodium street lamps, cyan and amber neon signs, light reflected in the wet
// road, rain, haze and film grain. Writes a 1600 x 900 baseline JPEG.
//
// The picture is a pure function of this file: a fixed-seed PRNG of our own,
// no clock, no libm beyond sqrt and floor (exact everywhere), and the art
// library's own sine and cosine. The art tests run it and compare its output
// with the checked-in launcher/app/assets/backdrop.jpg byte for byte.
//
// Usage: backdrop-gen OUT.jpg
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "launcher/art/raster.h"
#include "launcher/art/raster_internal.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

using namespace art;

constexpr int kW = 1600, kH = 900;
constexpr int kQuality = 84;

// splitmix64: the same sequence on every platform.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return double(next() >> 11) * 0x1p-53; }
  double range(double a, double b) { return a + (b - a) * unit(); }
  bool chance(double p) { return unit() < p; }
};

Color rgb(int r, int g, int b, float a = 1) { return Color{r / 255.0f, g / 255.0f, b / 255.0f, a}; }

Color scaled(Color c, double k) { return Color{float(c.R * k), float(c.G * k), float(c.B * k), c.A}; }

// One-point perspective: world x to the right, y up, z away from the viewer,
// the eye 1.7 m above the road.
struct Camera {
  double vx = 1040, vy = 415, f = 1000, eye = 1.7;
  Point at(double x, double y, double z) const { return {vx + f * x / z, vy + f * (eye - y) / z}; }
  double px(double metres, double z) const { return f * metres / z; }
};

const Camera cam;

// The quad of a rectangle on the plane x = const (a facade), from depth z0 to
// z1 and height y0 to y1.
std::vector<Point> facadeQuad(double x, double z0, double z1, double y0, double y1) {
  return {cam.at(x, y0, z0), cam.at(x, y1, z0), cam.at(x, y1, z1), cam.at(x, y0, z1)};
}

// A rectangle on the plane z = const (facing the viewer).
std::vector<Point> frontQuad(double x0, double x1, double y0, double y1, double z) {
  return {cam.at(x0, y1, z), cam.at(x1, y1, z), cam.at(x1, y0, z), cam.at(x0, y0, z)};
}

// A rectangle on the ground plane.
std::vector<Point> groundQuad(double x0, double x1, double z0, double z1) {
  return {cam.at(x0, 0, z0), cam.at(x1, 0, z0), cam.at(x1, 0, z1), cam.at(x0, 0, z1)};
}

void fill(Canvas& c, const std::vector<Point>& pts, const Paint& p) {
  Path path;
  path.Add(pts);
  c.FillPath(path, p);
}

void glow(Canvas& c, const std::vector<Point>& pts, Color col, double radius, double strength) {
  Path path;
  path.Add(pts);
  c.GlowPath(path, Solid(col), std::max(1.0, radius), strength);
}

void glowDisc(Canvas& c, Point p, double rx, double ry, Color col, double radius, double strength) {
  Path path;
  path.Ellipse(p.X, p.Y, std::max(0.35, rx), std::max(0.35, ry));
  c.GlowPath(path, Solid(col), std::max(1.0, radius), strength);
}

// A light that the wet road mirrors: where it is and how it looks.
struct Light {
  double x, y, z;  // world position of the source
  double width;    // metres
  Color col;
  double strength;
};

// Value noise on a lattice of the given cell size, smoothly interpolated.
struct Noise {
  uint64_t seed;
  double lattice(int64_t i, int64_t j) const {
    Rng r{seed ^ (uint64_t(i) * 0x9E3779B185EBCA87ull) ^ (uint64_t(j) * 0xC2B2AE3D27D4EB4Full)};
    r.next();
    return r.unit();
  }
  double at(double x, double y) const {
    const double fx = std::floor(x), fy = std::floor(y);
    const double tx = x - fx, ty = y - fy;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const auto i = int64_t(fx), j = int64_t(fy);
    const double a = lattice(i, j), b = lattice(i + 1, j), c = lattice(i, j + 1), d = lattice(i + 1, j + 1);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
  }
  double fbm(double x, double y) const {
    return 0.5 * at(x, y) + 0.3 * at(2.03 * x + 17.1, 2.03 * y + 5.3) + 0.2 * at(4.1 * x + 3.7, 4.1 * y + 31.9);
  }
};

struct Building {
  double side;    // -1 left, +1 right
  double z0, z1;  // depth span along the street
  double height;
  Color wall;
};

class Street {
 public:
  Street() : c_(NewCanvas(kW, kH, rgb(4, 6, 12))) {}

  Canvas paint() {
    sky();
    skyline();
    ground();
    layoutBuildings();
    // The facades first (they share two planes, so their order hardly
    // matters), then what stands in front of them, far to near.
    for (auto it = buildings_.rbegin(); it != buildings_.rend(); ++it) building(*it);
    std::vector<double> slices;
    for (double z = 420; z > 1.5; z *= 0.93) slices.push_back(z);
    slices.push_back(0);
    for (size_t i = 0; i + 1 < slices.size(); ++i) drawSlice(slices[i + 1], slices[i]);
    reflections();
    haze();
    rain();
    finish();
    return std::move(c_);
  }

 private:
  static constexpr double kRoad = 7.0;     // road half width
  static constexpr double kFacade = 10.5;  // facade distance from the middle

  void sky() {
    fill(c_, {{0, 0}, {kW, 0}, {kW, cam.vy + 10}, {0, cam.vy + 10}},
         Linear(0, 0, 0, cam.vy, rgb(3, 5, 12), rgb(28, 30, 44)));
    // City light in the low clouds: warm near the horizon, cooler above.
    Path band;
    band.Ellipse(cam.vx, cam.vy - 30, 420, 150);
    c_.GlowPath(band, Solid(rgb(120, 70, 40)), 90, 0.28);
    Path cool;
    cool.Ellipse(cam.vx + 120, cam.vy - 160, 380, 110);
    c_.GlowPath(cool, Solid(rgb(30, 70, 90)), 100, 0.25);
  }

  void skyline() {
    // Distant towers at the end of the street, flat and hazy.
    Rng r{0x5EED0001};
    for (double x = -70; x < 70;) {
      const double w = r.range(4, 12), h = r.range(14, 60), z = r.range(330, 420);
      const auto q = frontQuad(x, x + w, 0, h, z);
      fill(c_, q, Solid(rgb(17, 20, 30)));
      for (int k = 0; k < int(h / 4); ++k) {
        if (!r.chance(0.35)) continue;
        const double wy = r.range(2, h - 2), wx = r.range(x + 0.5, x + w - 0.5);
        const Point p = cam.at(wx, wy, z);
        glowDisc(c_, p, 0.5, 0.5, r.chance(0.7) ? rgb(255, 190, 120) : rgb(140, 230, 255), 1.2, 0.35);
      }
      x += w + r.range(0, 3);
    }
  }

  void ground() {
    // Asphalt, lighter and hazier towards the horizon.
    fill(c_, {{0, cam.vy}, {kW, cam.vy}, {kW, kH}, {0, kH}},
         Linear(0, cam.vy, 0, 0.5 * (cam.vy + kH), rgb(30, 32, 42), rgb(7, 8, 11)));
    // Pavements on both sides, a shade lighter, with a kerb line.
    for (double s : {-1.0, 1.0}) {
      const double a = s * kRoad, b = s * kFacade;
      fill(c_, groundQuad(std::min(a, b), std::max(a, b), 1, 420),
           Linear(0, cam.vy, 0, 0.5 * (cam.vy + kH), rgb(34, 36, 44), rgb(13, 14, 17)));
      fill(c_, groundQuad(a - 0.12, a + 0.12, 1, 420), Solid(rgb(70, 74, 82, 0.7f)));
    }
    // Dashed centre line and lane edges, worn.
    for (double z = 3; z < 300; z += 9) {
      fill(c_, groundQuad(-0.08, 0.08, z, z + 4.5), Solid(rgb(150, 140, 110, 0.22f)));
    }
    for (double s : {-1.0, 1.0})
      fill(c_, groundQuad(s * 6.3 - 0.07, s * 6.3 + 0.07, 1, 300), Solid(rgb(120, 120, 120, 0.25f)));
    // A zebra crossing in the foreground.
    for (double x = -6.5; x < 6.5; x += 1.1)
      fill(c_, groundQuad(x, x + 0.55, 6.5, 9.5), Solid(rgb(120, 124, 130, 0.1f)));
  }

  void layoutBuildings() {
    // The signs the picture is built around, then the street's random ones.
    signs_.push_back({1, 26, 4.2, 8.5, rgb(70, 238, 255), 0x51});
    signs_.push_back({1, 44, 5.0, 7.0, rgb(255, 150, 52), 0x52});
    signs_.push_back({-1, 30, 4.6, 7.5, rgb(255, 150, 52), 0x53});
    signs_.push_back({-1, 58, 5.0, 8.0, rgb(70, 238, 255), 0x54});
    signs_.push_back({1, 80, 4.5, 6.5, rgb(255, 150, 52), 0x55});
    Rng r{0x5EED0002};
    for (double s : {-1.0, 1.0}) {
      double z = 2;
      while (z < 300) {
        const double len = r.range(9, 26) * (1 + z / 160);
        const double h = r.range(14, 42);
        const int tone = int(r.range(12, 22));
        buildings_.push_back({s, z, z + len, h, rgb(tone, tone + 2, tone + 7)});
        z += len + r.range(0.8, 2.5);
      }
    }
  }

  // Everything whose depth lies in [zNear, zFar).
  void drawSlice(double zNear, double zFar) {
    for (int i = 0; i < 40; ++i) {
      const double z = 7 + i * 17.0;
      for (double s : {-1.0, 1.0}) {
        const double zz = s < 0 ? z : z + 8.5;
        if (zz >= zNear && zz < zFar) lamp(s, zz);
      }
    }
    for (const auto& sign : signs_) {
      if (sign.z >= zNear && sign.z < zFar) blade(sign);
    }
    for (const auto& car : cars_) {
      if (car.z >= zNear && car.z < zFar) vehicle(car);
    }
    for (double z : {12.0, 29.0, 61.0, 105.0}) {
      if (z >= zNear && z < zFar) cable(z);
    }
  }

  // A power line sagging across the street between the facades.
  void cable(double z) {
    const double w = std::max(0.9, cam.px(0.035, z));
    Path line;
    Point prev = cam.at(-kFacade, 10.5, z);
    for (int i = 1; i <= 24; ++i) {
      const double t = i / 24.0;
      const double x = -kFacade + 2 * kFacade * t, sag = 1.4 * 4 * t * (1 - t);
      const Point p = cam.at(x, 10.5 - sag, z + 2 * t);
      line.Add(std::vector<Point>{prev, p, {p.X, p.Y + w}, {prev.X, prev.Y + w}});
      prev = p;
    }
    c_.FillPath(line, Solid(rgb(6, 7, 10, 0.9f)));
  }

  void building(const Building& b) {
    Rng r{uint64_t(b.z0 * 1000) ^ (b.side < 0 ? 0xA5A5 : 0x5A5A)};
    const double x = b.side * kFacade;
    // The side wall of the gap behind this building, in shadow.
    fill(c_,
         {cam.at(x, 0, b.z1), cam.at(x, b.height, b.z1), cam.at(x + b.side * 6, b.height, b.z1),
          cam.at(x + b.side * 6, 0, b.z1)},
         Solid(scaled(b.wall, 0.45)));
    const Point top = cam.at(x, b.height, b.z0), bottom = cam.at(x, 0, b.z0);
    fill(c_, facadeQuad(x, b.z0, b.z1, 0, b.height),
         Linear(0, top.Y, 0, bottom.Y, scaled(b.wall, 0.7), scaled(b.wall, 1.35)));
    // Pilasters and a cornice give the wall some relief.
    for (double z = b.z0 + 3.2; z < b.z1 - 1; z += r.range(5, 9))
      fill(c_, facadeQuad(x, z, z + 0.35, 3.4, b.height), Solid(scaled(b.wall, 0.6)));
    fill(c_, facadeQuad(x, b.z0, b.z1, b.height - 0.6, b.height), Solid(scaled(b.wall, 1.6)));
    fill(c_, facadeQuad(x, b.z0, b.z1, 3.3, 3.6), Solid(scaled(b.wall, 0.5)));

    // Windows, floor by floor: most dark, some lit warm, a few cool.
    const double warmth = r.unit();
    for (double y = 4.6; y + 2.2 < b.height - 0.8; y += 3.4) {
      for (double z = b.z0 + 1.0; z + 1.5 < b.z1 - 0.6; z += 2.6) {
        const auto q = facadeQuad(x, z, z + 1.5, y, y + 2.0);
        fill(c_, facadeQuad(x, z - 0.1, z + 1.6, y - 0.18, y), Solid(scaled(b.wall, 1.7)));
        const double roll = r.unit();
        if (roll < 0.24) {
          const Color lit = r.unit() < 0.25 + 0.5 * warmth ? rgb(255, 186, 104) : rgb(150, 226, 255);
          const double k = r.range(0.45, 1.0);
          fill(c_, q, Linear(0, q[1].Y, 0, q[0].Y, scaled(lit, 0.6 * k), scaled(lit, k)));
          // Blinds or a frame cross on some.
          if (r.chance(0.4)) fill(c_, facadeQuad(x, z + 0.72, z + 0.78, y, y + 2.0), Solid(rgb(20, 16, 14, 0.8f)));
          glow(c_, q, lit, cam.px(0.7, z), 0.22 * k);
        } else {
          const double k = r.range(0.6, 1.2);
          fill(c_, q, Linear(0, q[1].Y, 0, q[0].Y, scaled(rgb(26, 36, 52), k), scaled(rgb(8, 11, 16), k)));
        }
      }
    }

    // Shopfronts on the ground floor.
    for (double z = b.z0 + 0.8; z + 3 < b.z1 - 0.5; z += r.range(4.5, 7.5)) {
      const double len = r.range(2.5, 4.0);
      const auto q = facadeQuad(x, z, z + len, 0.3, 2.9);
      if (r.chance(0.55)) {
        const double pick = r.unit();
        const Color lit = pick < 0.6 ? rgb(255, 176, 92) : (pick < 0.85 ? rgb(110, 235, 255) : rgb(255, 226, 190));
        fill(c_, q, Linear(0, q[1].Y, 0, q[0].Y, scaled(lit, 0.9), scaled(lit, 0.45)));
        // Mullions, a transom and a counter inside.
        const Color frame = rgb(12, 10, 10, 0.85f);
        fill(c_, facadeQuad(x, z, z + len, 2.2, 2.32), Solid(frame));
        for (double m = z + len / 3; m < z + len - 0.2; m += len / 3)
          fill(c_, facadeQuad(x, m - 0.05, m + 0.05, 0.3, 2.9), Solid(frame));
        fill(c_, facadeQuad(x, z, z + len, 0.3, 1.0), Solid(scaled(lit, 0.25).Alpha(0.85f)));
        glow(c_, q, lit, cam.px(1.2, z), 0.35);
        // Light spilling onto the pavement.
        const double xo = x - b.side * 2.8;
        glow(c_, groundQuad(std::min(x, xo), std::max(x, xo), z, z + len), lit, cam.px(0.8, z), 0.12);
        lights_.push_back({x - b.side * 0.2, 1.6, z + 0.5 * len, len * 0.6, lit, 0.22});
      } else {
        fill(c_, q, Solid(rgb(10, 12, 16)));
      }
      // An awning or sign board above.
      if (r.chance(0.5)) fill(c_, facadeQuad(x, z - 0.2, z + len + 0.2, 2.9, 3.3), Solid(scaled(b.wall, 0.5)));
    }

    // Neon: a blade sign standing out from the wall, or a band on it.
    if (b.z0 > 60 && r.chance(0.6)) {
      const bool cyan = r.chance(0.5);
      signs_.push_back({b.side, b.z0 + r.range(1.5, std::max(2.0, (b.z1 - b.z0) * 0.6)), r.range(4.5, 7.5),
                        r.range(4.5, 9), cyan ? rgb(80, 240, 255) : rgb(255, 158, 60), r.next()});
    }
    if (r.chance(0.35)) {
      const double z = b.z0 + r.range(1, 3), len = r.range(4, 8), y = r.range(3.8, 6.5);
      const Color col = r.chance(0.5) ? rgb(90, 236, 255) : rgb(255, 164, 70);
      Path band;
      band.Add(facadeQuad(x, z, z + len, y, y + 0.9));
      band.Hole(facadeQuad(x, z + 0.12, z + len - 0.12, y + 0.12, y + 0.78));
      c_.GlowPath(band, Solid(col), cam.px(0.9, z), 0.9);
      c_.FillPath(band, Solid(Mix(col, White, 0.5)));
      for (double zz = z + 0.5; zz < z + len - 0.6; zz += r.range(0.5, 0.9))
        fill(c_, facadeQuad(x, zz, zz + 0.18, y + 0.25, y + 0.65), Solid(Mix(col, White, 0.3).Alpha(0.9f)));
      lights_.push_back({x - b.side * 0.1, y + 0.45, z + 0.5 * len, len * 0.5, col, 0.35});
    }
  }

  struct Sign {
    double side, z, y0, height;
    Color col;
    uint64_t seed;
  };

  void blade(const Sign& s) {
    Rng r{s.seed};
    const double x0 = s.side * (kFacade - 0.2), x1 = s.side * (kFacade - 1.9);
    const double y1 = s.y0 + s.height;
    const auto body = frontQuad(std::min(x0, x1), std::max(x0, x1), s.y0, y1, s.z);
    fill(c_, body, Solid(rgb(10, 12, 18)));
    // The neon tube around the edge, then letters down the middle.
    const double t = 0.13;
    Path tube;
    tube.Add(body);
    tube.Hole(frontQuad(std::min(x0, x1) + t, std::max(x0, x1) - t, s.y0 + t, y1 - t, s.z));
    const double radius = cam.px(0.55, s.z);
    c_.GlowPath(tube, Solid(s.col), radius * 3, 0.7);
    c_.GlowPath(tube, Solid(s.col), radius, 1.1);
    c_.FillPath(tube, Solid(Mix(s.col, White, 0.25)));
    const double xm = 0.5 * (x0 + x1);
    // Letters down the middle: a few strokes each, drawn from a small set.
    for (double y = y1 - 0.55; y > s.y0 + 0.6; y -= 0.9) {
      Path letter;
      const double w = r.range(0.3, 0.5), lo = y - 0.62;
      const int shape = int(r.next() % 5);
      if (shape != 3) letter.Add(frontQuad(xm - w, xm + w, y - 0.11, y, s.z));
      if (shape == 0 || shape == 2) letter.Add(frontQuad(xm - 0.06, xm + 0.06, lo, y, s.z));
      if (shape == 1 || shape == 3) {
        letter.Add(frontQuad(xm - w, xm - w + 0.11, lo, y, s.z));
        letter.Add(frontQuad(xm + w - 0.11, xm + w, lo, y, s.z));
      }
      if (shape == 2 || shape == 3 || shape == 4) letter.Add(frontQuad(xm - w, xm + w, lo, lo + 0.11, s.z));
      if (shape == 4) letter.Add(frontQuad(xm - w, xm - w + 0.11, lo, y, s.z));
      c_.GlowPath(letter, Solid(s.col), radius * 0.8, 0.9);
      c_.FillPath(letter, Solid(Mix(s.col, White, 0.45)));
    }
    lights_.push_back({xm, s.y0 + 0.5 * s.height, s.z, 1.4, s.col, 0.5});
  }

  void lamp(double side, double z) {
    const double xp = side * (kRoad + 0.45), xh = side * (kRoad - 1.6), yh = 7.6;
    const double w = 0.09;
    fill(c_, frontQuad(xp - w, xp + w, 0, yh, z), Solid(rgb(26, 26, 30)));
    fill(c_, frontQuad(std::min(xp, xh), std::max(xp, xh), yh - 0.1, yh + 0.05, z), Solid(rgb(26, 26, 30)));
    fill(c_, frontQuad(xh - 0.35, xh + 0.35, yh - 0.25, yh, z), Solid(rgb(30, 28, 26)));
    const Color sodium = rgb(255, 172, 84);
    const Point head = cam.at(xh, yh - 0.28, z);
    const double rr = cam.px(0.32, z);
    // Light falling through the rain below the lamp.
    glow(c_,
         {cam.at(xh - 0.3, yh - 0.3, z), cam.at(xh + 0.3, yh - 0.3, z), cam.at(xh + 2.6, 0, z), cam.at(xh - 2.6, 0, z)},
         sodium, cam.px(0.8, z), 0.07);
    glowDisc(c_, head, 3 * rr, 1.5 * rr, sodium, std::min(160.0, cam.px(4.5, z)), 0.7);
    glowDisc(c_, head, rr, 0.5 * rr, sodium, std::min(50.0, cam.px(0.9, z)), 1.6);
    glowDisc(c_, head, 0.9 * rr, 0.4 * rr, rgb(255, 244, 220), 1, 1.0);
    // The pool of light on the ground below.
    std::vector<Point> pool;
    for (int i = 0; i < 32; ++i) {
      const double a = i * (6.283185307179586 / 32);
      pool.push_back(cam.at(xh + 3.8 * cosOf(a), 0, z + 3.8 * sinOf(a)));
    }
    glow(c_, pool, sodium, cam.px(1.5, z), 0.3);
    lights_.push_back({xh, yh - 0.28, z, 0.7, sodium, 0.55});
  }

  struct Car {
    double x, z;
    bool away;  // tail lights towards the viewer
  };

  void vehicle(const Car& car) {
    // Only the lights show at night: a dark body, two lamps.
    const double hw = 0.85;
    fill(c_, frontQuad(car.x - hw, car.x + hw, 0.25, 1.35, car.z), Solid(rgb(8, 9, 12)));
    fill(c_, frontQuad(car.x - hw * 0.8, car.x + hw * 0.8, 1.35, 1.8, car.z), Solid(rgb(8, 9, 12)));
    const Color col = car.away ? rgb(255, 40, 50) : rgb(255, 236, 200);
    for (double s : {-1.0, 1.0}) {
      const Point p = cam.at(car.x + s * 0.62, 0.85, car.z);
      const double rr = cam.px(0.14, car.z);
      glowDisc(c_, p, rr * 1.6, rr, col, std::min(60.0, cam.px(car.away ? 0.6 : 1.4, car.z)), car.away ? 0.9 : 1.2);
      glowDisc(c_, p, rr, rr * 0.6, Mix(col, White, 0.5), 1, 1.0);
      lights_.push_back({car.x + s * 0.62, 0.85, car.z, 0.35, col, car.away ? 0.45 : 0.6});
    }
  }

  // Wet asphalt mirrors every light: a soft streak below its foot, broken
  // into ripples.
  void reflections() {
    Rng r{0x5EED0003};
    for (const Light& l : lights_) {
      const Point foot = cam.at(l.x, 0, l.z), mirror = cam.at(l.x, -l.y, l.z);
      const double len = (mirror.Y - foot.Y) * 1.6;
      if (len < 1 || foot.Y >= kH) continue;
      const double w = std::max(1.0, cam.px(l.width, l.z));
      glow(c_,
           {{foot.X - 0.4 * w, foot.Y},
            {foot.X + 0.4 * w, foot.Y},
            {mirror.X + 0.25 * w, foot.Y + len},
            {mirror.X - 0.25 * w, foot.Y + len}},
           l.col, std::max(2.0, 0.4 * w), 0.22 * l.strength);
      const int n = std::clamp(int(len / 3), 3, 60);
      for (int i = 0; i < n; ++i) {
        const double t = r.unit();
        const double y = foot.Y + t * t * len;
        const double dx = r.range(-0.15, 0.15) * w;
        const double half = w * r.range(0.2, 0.75) * (1 - 0.5 * t);
        const double th = r.range(0.5, 1.6);
        glow(c_,
             {{foot.X + dx - half, y},
              {foot.X + dx + half, y},
              {foot.X + dx + half, y + th},
              {foot.X + dx - half, y + th}},
             l.col, 1.5, l.strength * (1 - 0.8 * t) * r.range(0.4, 1.1));
      }
    }
  }

  void haze() {
    const Noise n{0x5EED0004};
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const double dx = (x - cam.vx) / 520, dy = (y - cam.vy) / (y > cam.vy ? 110 : 210);
        const double d = dx * dx + dy * dy;
        const double mist = 0.75 + 0.5 * n.fbm(x / 180.0, y / 90.0);
        const double k = mist / (1 + 2.2 * d);
        float* p = &c_.Pix[4 * (size_t(y) * kW + size_t(x))];
        p[0] += float(0.045 * k);
        p[1] += float(0.052 * k);
        p[2] += float(0.068 * k);
        // Puddles on the road mirror the glow of the sky: patches laid out on
        // the ground plane, so they flatten with distance.
        if (y > cam.vy + 3) {
          const double gz = cam.f * cam.eye / (y - cam.vy), gx = (x - cam.vx) * gz / cam.f;
          if (std::fabs(gx) < kFacade) {
            const double wet = n.fbm(gx / 2.2 + 40, gz / 5.5);
            const double sheen = std::clamp((wet - 0.55) * 6, 0.0, 1.0) * 0.05 / (1 + gz / 60);
            p[0] += float(sheen * 0.8);
            p[1] += float(sheen * 0.9);
            p[2] += float(sheen * 1.15);
          }
        }
      }
    }
  }

  void rain() {
    Rng r{0x5EED0005};
    for (int i = 0; i < 2200; ++i) {
      const double x = r.range(-50, kW + 50), y = r.range(-40, kH), len = r.range(8, 34);
      const double dx = 0.16 * len;
      const double a = r.range(0.04, 0.13);
      fill(c_, {{x, y}, {x + 0.9, y}, {x + 0.9 + dx, y + len}, {x + dx, y + len}}, Solid(rgb(190, 210, 225, float(a))));
    }
  }

  void finish() {
    const Noise tex{0x5EED0006};
    Rng grain{0x5EED0007};
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        float* p = &c_.Pix[4 * (size_t(y) * kW + size_t(x))];
        // Grime and uneven light, then a vignette.
        const double blot = 0.85 + 0.3 * tex.fbm(x / 60.0, y / 60.0);
        const double u = (x - 0.5 * kW) / (0.62 * kW), v = (y - 0.48 * kH) / (0.62 * kH);
        const double vig = 1 / (1 + 0.55 * (u * u + v * v) * (u * u + v * v));
        // Film grain: a sum of uniforms is near enough to a Gaussian.
        const double g = (grain.unit() + grain.unit() + grain.unit() - 1.5) * 0.022;
        for (int k = 0; k < 3; ++k) {
          const double val = double(p[k]) * blot * vig;
          // A gentle shoulder keeps the brightest lights from clipping flat.
          const double lifted = std::max(0.0, val - 0.012) * 1.04;
          const double toned = lifted / (1 + 0.35 * lifted);
          p[k] = float(toned + g * (0.35 + toned));
        }
        p[3] = 1;
      }
    }
  }

  Canvas c_;
  std::vector<Building> buildings_;
  std::vector<Sign> signs_;
  std::vector<Light> lights_;
  std::vector<Car> cars_ = {{3.4, 26, true}, {3.2, 70, true}, {-3.3, 48, false}, {3.5, 140, true}, {-3.4, 190, false}};
};

void append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: backdrop-gen OUT.jpg\n");
    return 2;
  }
  const Canvas c = Street().paint();
  std::vector<uint8_t> bgra(size_t(kW) * kH * 4);
  c.PutBGRA(bgra);
  std::vector<uint8_t> rgbBytes(size_t(kW) * kH * 3);
  for (size_t i = 0; i < size_t(kW) * kH; ++i) {
    rgbBytes[3 * i] = bgra[4 * i + 2];
    rgbBytes[3 * i + 1] = bgra[4 * i + 1];
    rgbBytes[3 * i + 2] = bgra[4 * i];
  }
  std::vector<uint8_t> jpeg;
  if (!stbi_write_jpg_to_func(append, &jpeg, kW, kH, 3, rgbBytes.data(), kQuality)) {
    std::fprintf(stderr, "backdrop-gen: JPEG encoding failed\n");
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(jpeg.data(), 1, jpeg.size(), f) != jpeg.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "backdrop-gen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
