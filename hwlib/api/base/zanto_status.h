// Status codes of the hardware library. The numbers are part of the exported interface:
// importers compare them, so none may ever change.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Zanto {

enum TZANTO_STATUS : int32_t {
  zantoSuccess = 0,

  zanto_ERROR_START = 1000,

  // General errors of the library.
  zantoFailure = 1010,
  zantoNullArgument = 1020,
  zantoWrongArgument = 1030,
  zantoOutOfMemory = 1040,
  zantoMemoryAllocationCBFailed = 1045,
  zantoValueNotValid = 1050,
  zantoValueOutOfRange = 1060,
  zantoTimeOut = 1070,
  zantoNotImplemented = 1080,
  zantoNotSupported = 1090,
  zantoNotInitialized = 1100,
  zantoValueNotFound = 1110,
  zantoAlreadyOpened = 1120,
  zantoDeviceNotConnected = 1130,
  zantoInvalidSyncScrope = 1140,
  zantoDeviceNotConfigured = 1150,
  zantoItemUnAvailable = 1160,
  zantoSupporedInInternalBuildOnly = 1170,
  zantoFWRevisionNotSupported = 1180,
  zantoBufferIsTooSmall = 1190,
  zantoCanNotSetCurrentProfile = 1210,
  zantoCanNotStartStream = 1220,
  zantoSecondStreamOfSameTypeNotAllowed = 1240,
  zantoDFUFailedOEMIDMissMatch = 1250,
  zantoObjectNotExist = 1260,
  zantoStreamOfSameTypeOlreadyExist = 1270,
  zantoCamInRecoveryFlashtoolRecommended = 1280,
  zantoCamMFCreateAttributesFailed = 1290,
  zantoCamMFCreateDeviceSourceActivate = 1300,
  zantoCamcreatDevice = 1310,
  zantoCamActivateCurrentHwColorConfigurationFailed = 1320,
  zantoCannotGetWinUsbMutex = 1330,
  zantoStreamHandleDoesNotPointToAnyStream = 1340,
  zantoClosingInProgressRequestIgnored = 1350,
  zantoCannotUnregisterColorWhenSyncIsRegistered = 1360,
  zantoCannotUnregisterDepthWhenSyncIsRegistered = 1370,
  zantoFirstSyncedIRFrameDropped = 1380,
  zantoFrameFailure = 1390,
  zantoColorDeviceNotConnected = 1400,
  zantoDepthDeviceNotConnected = 1410,
  zantoFailedToGetFWData = 1420,
  zantoFailedToEnableTimeStamp = 1430,
  zantoFailedToStartStreamLackOfHwResources = 1440,
  zantoFailedToRegisterErrorEvents = 1450,
  zantoExposurePriorityWasChangedToApplySyncMode = 1460,
  zantoTempraryFailureTryToRecallFunction = 1470,
  zantoCameraNotFound = 1480,
  zantoPropertyNotInRange = 1500,
  zantoPropertyNotAutoCapable = 1510,
  zantoPropertyIsAuto = 1520,

  // Firmware update, driver installation and DFU.
  zantoFirmwareUpdateFailed = 2000,
  zantoInstallDriverFailed = 2010,
  zantoDFUmodeDetectedWhileNotExpected = 2020,
  zantoDFUGetStatusFailed = 2030,
  zantoDFUDeviceNotConnectedAfterDFU = 2040,
  zantoDFUTimeOutWhileTryingEnteringDFUMode = 2050,
  zantoDFUBadOEMInfoData = 2060,

  // Calibration.
  zantoOldCalibration = 3010,

  // Errors the firmware answers a command with: 4000 + n for the answer word -n.
  zanto_Firmware_ERROR_WrongCommand = 4001,
  zanto_Firmware_ERROR_StartNGEndAddr = 4002,
  zanto_Firmware_ERROR_AddressSpaceNotAligned = 4003,
  zanto_Firmware_ERROR_AddressSpaceTooSmall = 4004,
  zanto_Firmware_ERROR_MemoryAddrOverflow = 4005,
  zanto_Firmware_ERROR_WrongParameter = 4006,
  zanto_Firmware_ERROR_HWNotReady = 4007,
  zanto_Firmware_ERROR_I2CAccessFailed = 4008,
  zanto_Firmware_ERROR_NoExpectedUserAction = 4009,
  zanto_Firmware_ERROR_IntegrityError = 4010,
  zanto_Firmware_ERROR_NullOrZeroSizeString = 4011,
  zanto_Firmware_ERROR_GPIOPinNumberInvalid = 4012,
  zanto_Firmware_ERROR_GPIOPinDirectionInvalid = 4013,
  zanto_Firmware_ERROR_IlegalFlashAddress = 4014,
  zanto_Firmware_ERROR_IllegalUart2FlashSize = 4015,
  zanto_Firmware_ERROR_ParamsTableNotValid = 4016,
  zanto_Firmware_ERROR_ParamsTableIdNotValid = 4017,
  zanto_Firmware_ERROR_ParamsTableWrongExistingSize = 4018,
  zanto_Firmware_ERROR_WrongCRC = 4019,
  zanto_Firmware_ERROR_NotAuthorisedFlashWrite = 4020,
  zanto_Firmware_ERROR_NoDataToReturn = 4021,
  zanto_Firmware_ERROR_SpiReadFailed = 4022,
  zanto_Firmware_ERROR_SpiWriteFailed = 4023,
  zanto_Firmware_ERROR_SpiEraseSectorFailed = 4024,
  zanto_Firmware_ERROR_FlashTableisEmpty = 4025,
  zanto_Firmware_ERROR_MorvelaHumidityError = 4026,
  zanto_Firmware_ERROR_OacDisabled = 4027,
  zanto_Firmware_ERROR_I2cSeqDelay = 4028,
  zanto_Firmware_ERROR_CommandIsLocked = 4029,
  zanto_Firmware_ERROR_InvalidEeprom = 4030,
  zanto_Firmware_ERROR_ValueOutOfRange = 4031,
  zanto_Firmware_ERROR_InvalidDepthFormat = 4032,
  zanto_Firmware_ERROR_DepthFlowError = 4033,
  zanto_Firmware_ERROR_PmbEepromVersionNotSupported = 4034,
  zanto_Firmware_ERROR_PmbVersionNotSupported = 4034,
  zanto_Firmware_ERROR_PmbEepromIsEmpty = 4035,
  zanto_Firmware_ERROR_PmbIsEmpty = 4035,
  zanto_Firmware_ERROR_Timeout = 4036,
  zanto_Firmware_ERROR_ASICConfig = 4037,
  zanto_Firmware_ERROR_ASICPI = 4038,
  zanto_Firmware_ERROR_NotSafeCheckFailed = 4039,
  zanto_Firmware_ERROR_FlashRegionIsLocked = 4040,
  zanto_Firmware_ERROR_SummingEventTimeout = 4041,
  zanto_Firmware_ERROR_MorvelaTemperature = 4042,
  zanto_Firmware_ERROR_MorvelaWaitNoErrorFail = 4043,
  zanto_Firmware_ERROR_MorvelaOACStableFail = 4044,
  zanto_Firmware_ERROR_PellorNoFrames = 4045,
  zanto_Firmware_ERROR_VerifyOtp = 4046,
  zanto_Firmware_ERROR_NotEnoughSamples = 4047,
  zanto_Firmware_ERROR_MorvelaMSafeOnStart = 4048,
  zanto_Firmware_ERROR_SDSCorrupted = 4049,
  zanto_Firmware_ERROR_SDSVerifyFailed = 4050,
  zanto_Firmware_ERROR_IllegalHwState = 4051,

  // ACPI power and DFU control device.
  zanto_Acpi_ERROR_ACPIDeviceNotFound = 4200,
  zanto_Acpi_ERROR_SetPowerModeFailed = 4210,
  zanto_Acpi_ERROR_SetDFUModeFailed = 4220,
  zanto_Acpi_ERROR_ExitDFUModeFailed = 4230,

  // The firmware's last-error codes: 4500 + code.
  zanto_Firmware_ERROR_etACTIVE = 4500,
  zanto_Firmware_ERROR_etMSAFE_S1_ERR = 4501,
  zanto_Firmware_ERROR_etI2C_SAFE_ERR = 4502,
  zanto_Firmware_ERROR_etFLASH_SAFE_ERR = 4503,
  zanto_Firmware_ERROR_etI2C_CFG_ERR = 4504,
  zanto_Firmware_ERROR_etI2C_EV_ERR = 4505,
  zanto_Firmware_ERROR_etHUMIDITY_ERR = 4506,
  zanto_Firmware_ERROR_etMSAFE_S0_ERR = 4507,
  zanto_Firmware_ERROR_etLD_ERR = 4508,
  zanto_Firmware_ERROR_etPI_ERR = 4509,
  zanto_Firmware_ERROR_etPJCLK_ERR = 4510,
  zanto_Firmware_ERROR_etOAC_ERR = 4511,
  zanto_Firmware_ERROR_etMORVELA_TEMPERATURE_ERR = 4512,
  zanto_Firmware_etCONTINUE_SAFE_ERROR = 4513,
  zanto_Firmware_ERROR_etCONTINUE_SAFE_ERROR = 4513,
  zanto_Firmware_etPELLOR_HUNG = 4514,
  zanto_Firmware_ERROR_etPELLOR_HUNG = 4514,
  zanto_Firmware_etPELLOR_CONTINUES_HUNG = 4515,
  zanto_Firmware_ERROR_etPELLOR_CONTINUES_HUNG = 4515,
  zanto_Firmware_ERROR_etPJ_EYESAFETY_CHKRHARD = 4516,
  zanto_Firmware_ERROR_etMIPI_PCAM_ERR = 4517,
  zanto_Firmware_ERROR_etMIPI_TCAM_ERR = 4518,
  zanto_Firmware_ERROR_END = 4519,

  zanto_ERROR_END = 4999,

  // Warnings: the operation did what was asked, or had nothing to do.
  zanto_WARNING_START = 5000,
  zantoCameraAlreadyInitialized = 5010,
  zantoAlreadyExist = 5020,
  zantoRelativeIRImageToBeDropped = 5030,
  zanto_WARNING_END = 9999,

  Last = 10000,
};

// The name text of a status ("zantoFailure"; shared values joined by "/"); a value without a name
// gives "(Zanto::TZANTO_STATUS)" followed by the signed decimal number.
std::string ToString(TZANTO_STATUS status);

// Appends ToString(status). log4cxx's message buffer forwards to this one for enumerations.
std::ostream& operator<<(std::ostream& os, TZANTO_STATUS status);

// 1001 to 4998 is a failure when a camera part is opened; 0 and the warnings count as success.
constexpr bool IsOpenFailure(TZANTO_STATUS status) {
  return status > zanto_ERROR_START && status < zanto_ERROR_END;
}

}  // namespace Zanto
