#pragma once
// Ids of the loader tests' sample bundle.

#include "platform/win/Types.h"

inline constexpr UINT IDS_SAMPLE_CAPTION = 10;
inline constexpr UINT IDD_SAMPLE = 100;
inline constexpr UINT IDM_SAMPLE = 129;
inline constexpr UINT IDI_SAMPLE = 128;
inline constexpr UINT IDB_SAMPLE = 432;
inline constexpr int IDC_SAMPLE_OK = 1;  // the dialog's OK button
