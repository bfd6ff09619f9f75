#pragma once
// Ids of the layer tests' bundle.
#include "platform/win/Types.h"

inline constexpr UINT IDS_TEST_APP = 1;
inline constexpr UINT IDS_TEST_PROMPT = 2;
inline constexpr UINT IDD_FORM = 100;
inline constexpr UINT IDD_NESTED = 101;
inline constexpr UINT IDD_LONG_TEXT = 102;
inline constexpr UINT IDD_PAGE_A = 200;
inline constexpr UINT IDD_PAGE_B = 201;
inline constexpr UINT IDD_PAGE_C = 202;
inline constexpr UINT IDD_PAGE_D = 203;
inline constexpr UINT IDD_LIST = 300;
inline constexpr UINT IDD_MAIN = 301;
inline constexpr UINT IDM_MAIN = 400;
inline constexpr UINT IDM_POPUP = 401;
inline constexpr UINT IDI_TEST = 128;
