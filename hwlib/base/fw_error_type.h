// The library's firmware error state, which the command channel and the video side both report.
// Its names and the firmware's own numbering live with the error mapper (hal/video).
#pragma once

// Its names are the log texts.
enum FWErrorType : int {
  FW_ACTIVE = 0,
  FW_MSAFE_S1_ERR = 1,
  FW_I2C_SAFE_ERR = 2,
  FW_FLASH_SAFE_ERR = 3,
  FW_I2C_CFG_ERR = 4,
  FW_I2C_EV_ERR = 5,
  FW_HUMIDITY_ERR = 6,
  FW_MSAFE_S0_ERR = 7,
  FW_LD_ERR = 8,
  FW_PI_ERR = 9,
  FW_PJCLK_ERR = 10,
  FW_OAC_ERR = 11,
  FW_MORVELA_TEMPERATURE_ERR = 12,
  FW_CONTINUE_SAFE_ERROR = 13,
  FW_PELLOR_HUNG = 14,
  FW_PELLOR_CONTINUES_HUNG = 15,
  FW_PJ_EYESAFETY_CHKRHARD = 16,
  FW_MIPI_PCAM_ERR = 17,
  FW_MIPI_TCAM_ERR = 18,
  FW_COUNT_ERROR = 19,  // also stands for a generic firmware error
};
