// The user-facing texts of the sensor link and the traits that tell the two
// twin modules apart: head (zuzu, 颈部) and chest (thorax, 胸口). The chest
// module is the head module with these words changed and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace velmora::imu {

namespace text {
inline constexpr std::string_view kAdapterListFailed = "无法读取蓝牙适配器：";
inline constexpr std::string_view kNoAdapter = "电脑没有可用的蓝牙适配器";
inline constexpr std::string_view kPeripheralListTimeout = "读取附近蓝牙设备超时，请重新搜索";
inline constexpr std::string_view kPeripheralListFailed = "无法读取附近蓝牙设备：";
inline constexpr std::string_view kConnectFailed = "无法连接 ";          // + name + "：" + error
inline constexpr std::string_view kServicesFailed = "无法读取 ";         // + name + kServicesFailedTail + error
inline constexpr std::string_view kServicesFailedTail = " 的姿态服务：";
inline constexpr std::string_view kMissingCommandChar = "设备缺少姿态指令特征 FFE9";
inline constexpr std::string_view kMissingNotifyChar = "设备缺少姿态通知特征 FFE4";
inline constexpr std::string_view kResetDone = "设备配置已清除，请重新搜索并连接";
inline constexpr std::string_view kColon = "：";
}  // namespace text

/// Every name and text of one module, made once from its traits.
struct SiteTexts {
  std::string site;  // 颈部 or 胸口
  std::string pose_event;
  std::string status_event;
  std::string not_connected;
  std::string link_lost;
  std::string cannot_receive;
  std::string scan_start_timeout;
  std::string scan_failed;  // prefix, error follows
  std::string not_found;
  std::string subscribe_failed;  // prefix
  std::string tracking_failed;   // prefix
  std::string reset_failed;      // prefix
  std::string in_use_here;       // what the other module answers for a device this one holds
};

/// What a module answers for a device that the module of `holder_site` holds.
inline std::string in_use_text(std::string_view holder_site) {
  return "这台设备正作为" + std::string(holder_site) + " IMU 使用";
}

inline SiteTexts make_site_texts(std::string_view prefix, std::string_view site) {
  const std::string s(site);
  const std::string p(prefix);
  return SiteTexts{
      .site = s,
      .pose_event = p + "-imu-pose",
      .status_event = p + "-imu-status",
      .not_connected = s + " IMU 当前未连接",
      .link_lost = s + " IMU 连接已断开，训练已暂停",
      .cannot_receive = "无法接收" + s + " IMU 数据",
      .scan_start_timeout = "启动" + s + " IMU 扫描超时，请关闭设备后重新开机",
      .scan_failed = "无法扫描" + s + " IMU：",
      .not_found = "没有找到这台" + s + " IMU，请确认设备已开机",
      .subscribe_failed = "无法订阅" + s + " IMU 姿态数据：",
      .tracking_failed = "无法设置" + s + " IMU 追踪模式：",
      .reset_failed = "无法恢复" + s + " IMU 出厂配置：",
      .in_use_here = in_use_text(s),
  };
}

/// Head IMU module.
struct ZuzuTraits {
  static constexpr std::string_view prefix = "zuzu";
  static constexpr std::string_view site = "颈部";
};

/// Chest IMU module.
struct ThoraxTraits {
  static constexpr std::string_view prefix = "thorax";
  static constexpr std::string_view site = "胸口";
};

template <typename Traits>
const SiteTexts& site_texts() {
  static const SiteTexts texts = make_site_texts(Traits::prefix, Traits::site);
  return texts;
}

}  // namespace velmora::imu
