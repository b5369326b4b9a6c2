// Conversions between the COM interface's values and the service's own: the video-format table
// (the eight pairs of pixel format and video format), one profile record in each direction, and
// the reader of the profile-set VARIANT that clients pass to AddClient and
// IsStreamProfileSetValid.
//
// The profile-set VARIANT is VT_ARRAY | VT_VARIANT: a one-dimensional array from index 0 with one
// element per profile, each a VT_ARRAY | VT_UI1 array from index 0 of the 24 bytes of one
// _JvProfileInfo (little-endian).
#pragma once

#include <map>
#include <vector>

#include "core/qvr_image.h"
#include "idl/JvServiceQvr.h"
#include "service/common/profile.h"
#include "platform/com/oleauto.h"

// The process-wide table, ascending by pixel format.
const std::map<QVRImage::PixelFormat, _JvVideoFormat>& VideoFormatTable();

// Throws std::out_of_range "invalid map<K, T> key" for a pixel format without a pair.
_JvVideoFormat PixelFormatToJvVideoFormat(QVRImage::PixelFormat format);
// Throws std::out_of_range "JvVideoFormat no found." for a video format without a pair.
QVRImage::PixelFormat JvVideoFormatToPixelFormat(_JvVideoFormat format);

// Towards the service: the format through the table, preset 15.
nox::ProfileInfo ToProfileInfo(const _JvProfileInfo& record);
// Towards COM: the format through the table; the preset is not carried.
_JvProfileInfo ToJvProfileInfo(const nox::ProfileInfo& profile);

// The profiles of a profile-set VARIANT, in the client's order. Throws std::invalid_argument
// "invalid variant type." for a VARIANT (outer or element) of another type; ATL::CAtlException
// E_INVALIDARG for a null array, a wrong element type, an array not starting at index 0 or an
// element not of exactly 24 bytes; ATL::CAtlException with the HRESULT of a failed automation
// call; std::out_of_range for a record whose format has no pair. Nothing partial is returned.
std::vector<nox::ProfileInfo> VariantToProfileSet(const VARIANT& variant);
