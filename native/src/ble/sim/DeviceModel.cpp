/*
 * Turns a head-motion model into the byte frames of a simulated IMU and applies the commands
 * written to it. motion_frame() evaluates the pose at the time it is given, forms the
 * sensor-to-world rotation, derives force, rates and angles from it and packs them as
 * little-endian words. It also refreshes the quaternion and magnetic field registers, so a
 * register_reply() for them describes the last frame made. Commands act on that same register
 * array. Noise comes from one generator, which reseed() restarts to repeat a sequence.
 */
#include "ble/sim/DeviceModel.h"

#include <algorithm>
#include <cmath>

namespace velmora::ble::sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

Mat3 transpose(const Mat3& a) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
  return r;
}

Vec3 mat_vec(const Mat3& a, const Vec3& v) {
  Vec3 r{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i] += a[i][k] * v[k];
  return r;
}

Mat3 rot_x(double a) {
  double c = std::cos(a), s = std::sin(a);
  return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
Mat3 rot_y(double a) {
  double c = std::cos(a), s = std::sin(a);
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
Mat3 rot_z(double a) {
  double c = std::cos(a), s = std::sin(a);
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// Each branch first finds a component that is well away from zero, because the other three are
// divided by it. A half turn about x has trace -1 and w = 0, so the first branch would divide by
// zero; the second one gives x = 1.
std::array<double, 4> quaternion(const Mat3& m) {
  // w, x, y, z of a rotation matrix, w >= 0.
  double tr = m[0][0] + m[1][1] + m[2][2];
  double w, x, y, z;
  if (tr > 0) {
    double s = std::sqrt(tr + 1.0) * 2;
    w = 0.25 * s;
    x = (m[2][1] - m[1][2]) / s;
    y = (m[0][2] - m[2][0]) / s;
    z = (m[1][0] - m[0][1]) / s;
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
    w = (m[2][1] - m[1][2]) / s;
    x = 0.25 * s;
    y = (m[0][1] + m[1][0]) / s;
    z = (m[0][2] + m[2][0]) / s;
  } else if (m[1][1] > m[2][2]) {
    double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
    w = (m[0][2] - m[2][0]) / s;
    x = (m[0][1] + m[1][0]) / s;
    y = 0.25 * s;
    z = (m[1][2] + m[2][1]) / s;
  } else {
    double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
    w = (m[1][0] - m[0][1]) / s;
    x = (m[0][2] + m[2][0]) / s;
    y = (m[1][2] + m[2][1]) / s;
    z = 0.25 * s;
  }
  if (w < 0) w = -w, x = -x, y = -y, z = -z;
  return {w, x, y, z};
}

// Low byte first: -2 is 0xFFFE and is stored as FE FF.
void put_word(std::vector<uint8_t>& f, int16_t w) {
  auto u = static_cast<uint16_t>(w);
  f.push_back(static_cast<uint8_t>(u & 0xFF));
  f.push_back(static_cast<uint8_t>(u >> 8));
}

// The earth's field as the magnetometer sees it at rest, in counts (world axes).
constexpr Vec3 kMagneticWorld{180, 0, -420};

}  // namespace

double Sinusoid::at(double t_ms) const {
  // A zero or negative period yields the bare offset instead of a division by zero.
  if (amplitude == 0 || period_ms <= 0) return offset;
  return offset + amplitude * std::sin(2 * kPi * t_ms / period_ms + phase);
}

HeadPose HeadPath::at(double t_ms) const {
  HeadPose from = start;
  double t0 = 0;
  for (const PathSegment& seg : segments) {
    const HeadPose to = seg.ease == Ease::Hold ? from : seg.to;
    // A negative duration counts as 0. A segment of length 0 is a jump: no time from 0 on falls
    // inside it, so the loop moves straight to its end pose.
    const double t1 = t0 + std::max(0.0, seg.duration_ms);
    if (t_ms < t1) {
      if (t_ms <= t0) return from;
      double s = (t_ms - t0) / (t1 - t0);
      // Progress is eased, not the angles: s = 0.25 becomes about 0.104, while 0.5 stays 0.5.
      if (seg.ease == Ease::Smooth) s = s * s * s * (10 + s * (-15 + 6 * s));
      return {from.yaw + (to.yaw - from.yaw) * s, from.pitch + (to.pitch - from.pitch) * s,
              from.roll + (to.roll - from.roll) * s};
    }
    from = to;
    t0 = t1;
  }
  return from;
}

double HeadPath::duration_ms() const {
  double total = 0;
  for (const PathSegment& seg : segments) total += std::max(0.0, seg.duration_ms);
  return total;
}

HeadPose HeadMotion::at(double t_ms) const {
  const HeadPose p = path.at(t_ms);
  return {p.yaw + yaw.at(t_ms), p.pitch + pitch.at(t_ms), p.roll + roll.at(t_ms)};
}

std::vector<GattService> default_gatt() {
  GattService imu{kImuService, {}};
  imu.characteristics.push_back(
      Characteristic{kCommandChar, kImuService, static_cast<uint8_t>(prop::kWrite | prop::kWriteWithoutResponse), {}});
  imu.characteristics.push_back(
      Characteristic{kNotifyChar, kImuService, prop::kNotify, {Descriptor{Uuid::from16(0x2902)}}});
  return {imu};
}

// The generator starts with the default value of params.seed; a seed set later takes effect at
// reseed().
DeviceModel::DeviceModel() : registers(factory_registers()), saved(factory_registers()), rng_(1) {}

std::array<int16_t, 256> DeviceModel::factory_registers() {
  std::array<int16_t, 256> r{};
  r[0x03] = 0x06;  // output rate
  r[0x1F] = 0x00;
  r[0x23] = 0x00;
  r[0x24] = 0x01;
  r[0x51] = 32767;  // quaternion w
  r[0x64] = 387;    // battery, hundredths of a volt
  return r;
}

CommandEffect DeviceModel::handle_command(const std::vector<uint8_t>& b) {
  CommandEffect e;
  if (b.size() != 5 || b[0] != 0xFF || b[1] != 0xAA) return e;
  e.recognised = true;
  const uint8_t reg = b[2];
  // Low byte first: FF AA 03 06 00 gives register 0x03 the value 6.
  const auto value = static_cast<int16_t>(static_cast<uint16_t>(b[3] | (b[4] << 8)));
  switch (reg) {
    case 0x69:
      // Writing any other value here clears the flag again.
      unlocked = static_cast<uint16_t>(value) == 0xB588;
      break;
    case 0x27:
      // Only reports the request; the caller sends register_reply() when the answer is due.
      e.read_register = b[3];
      break;
    case 0x00:
      if (value == 1) {
        // The battery word is a measurement and not a setting, so it survives the reset, in the
        // saved copy too.
        int16_t battery = registers[0x64];
        registers = factory_registers();
        registers[0x64] = battery;
        saved = registers;
        unlocked = false;
        ++factory_resets;
        e.factory_reset = true;
      } else if (value == 0) {
        saved = registers;
        e.saved = true;
      }
      break;
    default:
      registers[reg] = value;
  }
  return e;
}

std::vector<uint8_t> DeviceModel::register_reply(uint8_t reg) const {
  std::vector<uint8_t> f{0x55, 0x71, reg, 0x00};
  // Words past register 0xFF are sent as 0: a reply from 0xFC holds four registers and four zeros.
  for (int k = 0; k < 8; ++k) put_word(f, reg + k < 256 ? registers[reg + k] : 0);
  return f;
}

void DeviceModel::set_head_pose(HeadPose p) {
  params.motion = HeadMotion{};
  params.motion.yaw.offset = p.yaw;
  params.motion.pitch.offset = p.pitch;
  params.motion.roll.offset = p.roll;
}

namespace {

Mat3 head_to_world(const HeadMotion& motion, double t_ms) {
  HeadPose p = motion.at(t_ms);
  // Yaw and pitch are negated because a positive turn about z goes left and one about y points the
  // nose down. Yaw 90 takes forward (1, 0, 0) to (0, -1, 0), the wearer's right.
  return mul(mul(rot_z(-p.yaw * kDeg), rot_y(-p.pitch * kDeg)), rot_x(p.roll * kDeg));
}

constexpr double kStandardGravity = 9.80665;  // m/s^2

}  // namespace

Mat3 DeviceModel::sensor_to_world(double t_ms) const { return mul(head_to_world(params.motion, t_ms), params.mount); }

Vec3 DeviceModel::specific_force_world(double t_ms) const {
  const Vec3& r = params.lever_arm;
  if (r[0] == 0 && r[1] == 0 && r[2] == 0) return {0, 0, 1};
  // The sensor's position on the lever arm, differentiated twice (2 ms steps).
  const double h_ms = 2.0, h = h_ms / 1000.0;
  const Vec3 before = mat_vec(head_to_world(params.motion, t_ms - h_ms), r);
  const Vec3 now = mat_vec(head_to_world(params.motion, t_ms), r);
  const Vec3 after = mat_vec(head_to_world(params.motion, t_ms + h_ms), r);
  Vec3 f{};
  // Second difference of the position in metres, divided by g. A head at rest gives 0 here,
  // leaving the 1 g added below.
  for (int i = 0; i < 3; ++i) f[i] = (after[i] - 2 * now[i] + before[i]) / (h * h) / kStandardGravity;
  f[2] += 1;
  return f;
}

Vec3 euler_rpy(const Mat3& r) {
  double roll = std::atan2(r[2][1], r[2][2]);
  // Rounding can push the element just past 1, where asin would return NaN.
  double pitch = std::asin(std::clamp(-r[2][0], -1.0, 1.0));
  double yaw = std::atan2(r[1][0], r[0][0]);
  return {roll / kDeg, pitch / kDeg, yaw / kDeg};
}

int16_t quantise(double value, double scale) {
  // 1 g at scale 16 becomes 2048. Full scale itself would be 32768, so it is clamped to 32767
  // instead of wrapping to a negative word.
  double w = std::round(value / scale * 32768.0);
  return static_cast<int16_t>(std::clamp(w, -32768.0, 32767.0));
}

// The frame must hold at least 4 + 2k bytes. In a motion frame words 0 to 2 are acceleration, 3 to
// 5 rates and 6 to 8 angles.
int16_t frame_word(const std::vector<uint8_t>& f, int k) {
  return static_cast<int16_t>(static_cast<uint16_t>(f[2 + 2 * k] | (f[3 + 2 * k] << 8)));
}

std::vector<uint8_t> DeviceModel::motion_frame(double t_ms) {
  const Mat3 r = sensor_to_world(t_ms);
  const Mat3 rt = transpose(r);
  const double h = 1.0;  // ms
  const Mat3 r2 = sensor_to_world(t_ms + h);
  // The turn made within 1 ms. Its skew part is the sine of that small angle, close to radians per
  // ms, which is converted to deg/s when the words are packed.
  const Mat3 d = mul(r2, rt);
  // Rates in world axes from the skew part of R(t+h) R(t)^T, then in sensor axes.
  Vec3 w_world{(d[2][1] - d[1][2]) / 2 / h, (d[0][2] - d[2][0]) / 2 / h, (d[1][0] - d[0][1]) / 2 / h};
  Vec3 w_sensor = mat_vec(rt, w_world);
  Vec3 accel = mat_vec(rt, specific_force_world(t_ms));
  Vec3 rpy = euler_rpy(r);

  std::normal_distribution<double> unit(0.0, 1.0);
  // A deviation of 0 draws nothing from the generator, so switching one noise on or off shifts the
  // values the others get.
  auto noise = [&](double sd) { return sd > 0 ? sd * unit(rng_) : 0.0; };

  std::vector<uint8_t> f{0x55, 0x61};
  f.reserve(20);
  for (int i = 0; i < 3; ++i) put_word(f, quantise(accel[i] + noise(params.accel_noise), 16.0));
  for (int i = 0; i < 3; ++i) {
    double dps = w_sensor[i] * 1000.0 / kDeg + params.gyro_bias[i] + noise(params.gyro_noise);
    put_word(f, quantise(dps, 2000.0));
  }
  for (int i = 0; i < 3; ++i) put_word(f, quantise(rpy[i] + noise(params.angle_noise), 180.0));

  auto q = quaternion(r);
  // Taken from the exact rotation, without the noise added to the frame's angles.
  for (int i = 0; i < 4; ++i) registers[0x51 + i] = quantise(q[i], 1.0);
  Vec3 m = mat_vec(rt, kMagneticWorld);
  for (int i = 0; i < 3; ++i) registers[0x3A + i] = static_cast<int16_t>(std::lround(m[i]));
  return f;
}

}  // namespace velmora::ble::sim
