// The depth extension unit's control of each property, the same in both generations. A template
// over the generation's own property enumeration, so each library checks it against its names.
#pragma once

// The depth unit's one 16-bit control (the dynamic frame rate); the others are bytes.
inline constexpr int kDepthWideControl = 7;

// The depth unit's control of a property; 0 for one it does not serve.
template <class PropertyEnum>
constexpr int DepthExtensionControl(PropertyEnum property) {
  constexpr int kCustomized = static_cast<int>(PropertyEnum::ZANTO_PROPERTY_CUSTOMIZED);
  switch (static_cast<int>(property)) {
    case PropertyEnum::ZANTO_PROPERTY_MF_LASER_POWER:
      return 1;
    case PropertyEnum::ZANTO_PROPERTY_MF_ACCURACY:
      return 2;
    case PropertyEnum::ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE:
      return 3;
    case PropertyEnum::ZANTO_PROPERTY_MF_FILTER_OPTION:
      return 5;
    case PropertyEnum::ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD:
      return 6;
    case PropertyEnum::ZANTO_PROPERTY_MF_DYNAMIC_FPS:
      return kDepthWideControl;
    case kCustomized + 1:
      return 1;
    case kCustomized + 2:
      return 5;
    case kCustomized + 3:
      return 4;
    default:
      return 0;
  }
}
