// The status codes both library generations have, with the same names and values. Each
// generation's own status header adds what is its alone (the current generation's further
// errors and aliases; the end markers, whose values differ).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// X(name, value), in the order in which the names of one value are joined.
#define ZANTO_STATUS_COMMON_TABLE(X)                         \
  X(zantoSuccess, 0)                                         \
  X(zanto_ERROR_START, 1000)                                 \
  X(zantoFailure, 1010)                                      \
  X(zantoNullArgument, 1020)                                 \
  X(zantoWrongArgument, 1030)                                \
  X(zantoOutOfMemory, 1040)                                  \
  X(zantoMemoryAllocationCBFailed, 1045)                     \
  X(zantoValueNotValid, 1050)                                \
  X(zantoValueOutOfRange, 1060)                              \
  X(zantoTimeOut, 1070)                                      \
  X(zantoNotImplemented, 1080)                               \
  X(zantoNotSupported, 1090)                                 \
  X(zantoNotInitialized, 1100)                               \
  X(zantoValueNotFound, 1110)                                \
  X(zantoAlreadyOpened, 1120)                                \
  X(zantoDeviceNotConnected, 1130)                           \
  X(zantoInvalidSyncScrope, 1140)                            \
  X(zantoDeviceNotConfigured, 1150)                          \
  X(zantoItemUnAvailable, 1160)                              \
  X(zantoSupporedInInternalBuildOnly, 1170)                  \
  X(zantoFWRevisionNotSupported, 1180)                       \
  X(zantoBufferIsTooSmall, 1190)                             \
  X(zantoCanNotSetCurrentProfile, 1210)                      \
  X(zantoCanNotStartStream, 1220)                            \
  X(zantoSecondStreamOfSameTypeNotAllowed, 1240)             \
  X(zantoDFUFailedOEMIDMissMatch, 1250)                      \
  X(zantoObjectNotExist, 1260)                               \
  X(zantoStreamOfSameTypeOlreadyExist, 1270)                 \
  X(zantoCamInRecoveryFlashtoolRecommended, 1280)            \
  X(zantoCamMFCreateAttributesFailed, 1290)                  \
  X(zantoCamMFCreateDeviceSourceActivate, 1300)              \
  X(zantoCamcreatDevice, 1310)                               \
  X(zantoCamActivateCurrentHwColorConfigurationFailed, 1320) \
  X(zantoCannotGetWinUsbMutex, 1330)                         \
  X(zantoStreamHandleDoesNotPointToAnyStream, 1340)          \
  X(zantoClosingInProgressRequestIgnored, 1350)              \
  X(zantoCannotUnregisterColorWhenSyncIsRegistered, 1360)    \
  X(zantoCannotUnregisterDepthWhenSyncIsRegistered, 1370)    \
  X(zantoFirstSyncedIRFrameDropped, 1380)                    \
  X(zantoFrameFailure, 1390)                                 \
  X(zantoColorDeviceNotConnected, 1400)                      \
  X(zantoDepthDeviceNotConnected, 1410)                      \
  X(zantoFailedToGetFWData, 1420)                            \
  X(zantoFailedToEnableTimeStamp, 1430)                      \
  X(zantoFailedToStartStreamLackOfHwResources, 1440)         \
  X(zantoPropertyNotInRange, 1500)                           \
  X(zantoPropertyNotAutoCapable, 1510)                       \
  X(zantoPropertyIsAuto, 1520)                               \
  X(zantoFirmwareUpdateFailed, 2000)                         \
  X(zantoInstallDriverFailed, 2010)                          \
  X(zantoDFUmodeDetectedWhileNotExpected, 2020)              \
  X(zantoDFUGetStatusFailed, 2030)                           \
  X(zantoDFUDeviceNotConnectedAfterDFU, 2040)                \
  X(zantoDFUTimeOutWhileTryingEnteringDFUMode, 2050)         \
  X(zantoDFUBadOEMInfoData, 2060)                            \
  X(zantoOldCalibration, 3010)                               \
  X(zanto_Firmware_ERROR_WrongCommand, 4001)                 \
  X(zanto_Firmware_ERROR_StartNGEndAddr, 4002)               \
  X(zanto_Firmware_ERROR_AddressSpaceNotAligned, 4003)       \
  X(zanto_Firmware_ERROR_AddressSpaceTooSmall, 4004)         \
  X(zanto_Firmware_ERROR_MemoryAddrOverflow, 4005)           \
  X(zanto_Firmware_ERROR_WrongParameter, 4006)               \
  X(zanto_Firmware_ERROR_HWNotReady, 4007)                   \
  X(zanto_Firmware_ERROR_I2CAccessFailed, 4008)              \
  X(zanto_Firmware_ERROR_NoExpectedUserAction, 4009)         \
  X(zanto_Firmware_ERROR_IntegrityError, 4010)               \
  X(zanto_Firmware_ERROR_NullOrZeroSizeString, 4011)         \
  X(zanto_Firmware_ERROR_GPIOPinNumberInvalid, 4012)         \
  X(zanto_Firmware_ERROR_GPIOPinDirectionInvalid, 4013)      \
  X(zanto_Firmware_ERROR_IlegalFlashAddress, 4014)           \
  X(zanto_Firmware_ERROR_IllegalUart2FlashSize, 4015)        \
  X(zanto_Firmware_ERROR_ParamsTableNotValid, 4016)          \
  X(zanto_Firmware_ERROR_ParamsTableIdNotValid, 4017)        \
  X(zanto_Firmware_ERROR_ParamsTableWrongExistingSize, 4018) \
  X(zanto_Firmware_ERROR_WrongCRC, 4019)                     \
  X(zanto_Firmware_ERROR_NotAuthorisedFlashWrite, 4020)      \
  X(zanto_Firmware_ERROR_NoDataToReturn, 4021)               \
  X(zanto_Firmware_ERROR_SpiReadFailed, 4022)                \
  X(zanto_Firmware_ERROR_SpiWriteFailed, 4023)               \
  X(zanto_Firmware_ERROR_SpiEraseSectorFailed, 4024)         \
  X(zanto_Firmware_ERROR_FlashTableisEmpty, 4025)            \
  X(zanto_Firmware_ERROR_MorvelaHumidityError, 4026)         \
  X(zanto_Firmware_ERROR_OacDisabled, 4027)                  \
  X(zanto_Firmware_ERROR_I2cSeqDelay, 4028)                  \
  X(zanto_Firmware_ERROR_CommandIsLocked, 4029)              \
  X(zanto_Firmware_ERROR_InvalidEeprom, 4030)                \
  X(zanto_Firmware_ERROR_ValueOutOfRange, 4031)              \
  X(zanto_Firmware_ERROR_InvalidDepthFormat, 4032)           \
  X(zanto_Firmware_ERROR_DepthFlowError, 4033)               \
  X(zanto_Firmware_ERROR_PmbEepromVersionNotSupported, 4034) \
  X(zanto_Firmware_ERROR_PmbEepromIsEmpty, 4035)             \
  X(zanto_Firmware_ERROR_Timeout, 4036)                      \
  X(zanto_Firmware_ERROR_ASICConfig, 4037)                   \
  X(zanto_Firmware_ERROR_ASICPI, 4038)                       \
  X(zanto_Firmware_ERROR_NotSafeCheckFailed, 4039)           \
  X(zanto_Firmware_ERROR_FlashRegionIsLocked, 4040)          \
  X(zanto_Acpi_ERROR_ACPIDeviceNotFound, 4200)               \
  X(zanto_Acpi_ERROR_SetPowerModeFailed, 4210)               \
  X(zanto_Acpi_ERROR_SetDFUModeFailed, 4220)                 \
  X(zanto_Acpi_ERROR_ExitDFUModeFailed, 4230)                \
  X(zanto_Firmware_ERROR_etACTIVE, 4500)                     \
  X(zanto_Firmware_ERROR_etMSAFE_S1_ERR, 4501)               \
  X(zanto_Firmware_ERROR_etI2C_SAFE_ERR, 4502)               \
  X(zanto_Firmware_ERROR_etFLASH_SAFE_ERR, 4503)             \
  X(zanto_Firmware_ERROR_etI2C_CFG_ERR, 4504)                \
  X(zanto_Firmware_ERROR_etI2C_EV_ERR, 4505)                 \
  X(zanto_Firmware_ERROR_etHUMIDITY_ERR, 4506)               \
  X(zanto_Firmware_ERROR_etMSAFE_S0_ERR, 4507)               \
  X(zanto_Firmware_ERROR_etLD_ERR, 4508)                     \
  X(zanto_Firmware_ERROR_etPI_ERR, 4509)                     \
  X(zanto_Firmware_ERROR_etPJCLK_ERR, 4510)                  \
  X(zanto_Firmware_ERROR_etOAC_ERR, 4511)                    \
  X(zanto_Firmware_ERROR_etMORVELA_TEMPERATURE_ERR, 4512)    \
  X(zanto_ERROR_END, 4999)                                   \
  X(zanto_WARNING_START, 5000)                               \
  X(zantoCameraAlreadyInitialized, 5010)                     \
  X(zantoAlreadyExist, 5020)                                 \
  X(zantoRelativeIRImageToBeDropped, 5030)                   \
  X(zanto_WARNING_END, 9999)

// The status enumeration of a generation's ZANTO_STATUS_TABLE and its name functions, in
// namespace Zanto: ToString gives a value's name ("zantoFailure"; names of one value joined by
// "/"), or "(Zanto::TZANTO_STATUS)" and the signed number for a value without one; operator<<
// appends it (log4cxx's message buffer forwards to it for enumerations).
#define ZANTO_DECLARE_STATUS_ENUMERATION()                                       \
  enum TZANTO_STATUS : int32_t { ZANTO_STATUS_TABLE(ZANTO_STATUS_ENUMERATOR_) }; \
  std::string ToString(TZANTO_STATUS status);                                    \
  std::ostream& operator<<(std::ostream& os, TZANTO_STATUS status)
// Turns one table row into one enumerator: X(zantoFailure, 1010) becomes "zantoFailure = 1010,".
// The comma after the last row is legal in an enum. Defining this below the macro that names it
// works because macros expand where they are used, so it must still be defined when a generation's
// header invokes ZANTO_DECLARE_STATUS_ENUMERATION. Every row carries its number, so moving rows
// changes no value, only the order in which shared names are joined. Two rows may share a value,
// as 4034 does once the current generation adds its own name, but a repeated name does not
// compile.
#define ZANTO_STATUS_ENUMERATOR_(name, value) name = value,
