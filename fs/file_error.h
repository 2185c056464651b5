// Level-2 messages of the file layer and the last one reported.
//
// The texts are Shift_JIS byte escapes (engine strings are Shift_JIS at run time); the comment above
// each gives it in readable form.
#pragma once

// "OpenFastFile : メモリ不足です。"
inline constexpr char kFsMsgFastFileNoMemory[] =
    "OpenFastFile : \x83\x81\x83\x82\x83\x8A\x95s\x91\xAB\x82\xC5\x82\xB7\x81"
    "B";
// "ファイルのオープンに失敗しました。FILE - %s"
inline constexpr char kFsMsgOpenFailed[] =
    "\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x83I\x81[\x83v\x83\x93\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "BFILE - %s";
// "ファイルの読み込みに失敗しました。FILE - %s"
inline constexpr char kFsMsgReadFailed[] =
    "\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "BFILE - %s";
// "ファイルのシークに失敗しました。FILE - %s"
inline constexpr char kFsMsgSeekFailed[] =
    "\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x83V\x81[\x83N\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "BFILE - %s";
// "ファイル入力バッファのメモリ確保に失敗しました"
inline constexpr char kFsMsgInputBufferNoMemory[] =
    "\x83t\x83@\x83"
    "C\x83\x8B\x93\xFC\x97\xCD\x83o\x83"
    "b\x83t\x83@\x82\xCC\x83\x81\x83\x82\x83\x8A\x8Am\x95\xDB\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD";
// "ファイル出力バッファのメモリ確保に失敗しました"
inline constexpr char kFsMsgOutputBufferNoMemory[] =
    "\x83t\x83@\x83"
    "C\x83\x8B\x8Fo\x97\xCD\x83o\x83"
    "b\x83t\x83@\x82\xCC\x83\x81\x83\x82\x83\x8A\x8Am\x95\xDB\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD";
// "ファイルの作成に失敗しました FILE - %s"
inline constexpr char kFsMsgCreateFailed[] =
    "\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x8D\xEC\x90\xAC\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD FILE - %s";
// "ビットデータの書き込みに失敗しました"
inline constexpr char kFsMsgBitWriteFailed[] =
    "\x83r\x83"
    "b\x83g\x83"
    "f\x81[\x83^\x82\xCC\x8F\x91\x82\xAB\x8D\x9E\x82\xDD\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD";
// "ファイルの書き込みに失敗しました"
inline constexpr char kFsMsgWriteFailed[] =
    "\x83t\x83@\x83"
    "C\x83\x8B\x82\xCC\x8F\x91\x82\xAB\x8D\x9E\x82\xDD\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD";
// "辞書オブジェクトの作成に失敗しました。"
inline constexpr char kFsMsgDictionaryFailed[] =
    "\x8E\xAB\x8F\x91\x83I\x83u\x83W\x83"
    "F\x83N\x83g\x82\xCC\x8D\xEC\x90\xAC\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B";
// "OpenExpFile : メモリ不足です。"
inline constexpr char kFsMsgExpFileNoMemory[] =
    "OpenExpFile : \x83\x81\x83\x82\x83\x8A\x95s\x91\xAB\x82\xC5\x82\xB7\x81"
    "B";

// Reports a file-layer message through the error box at level 2 (silent under the default
// [General] Error) and keeps its text, so tools and tests can say why an open failed.
// format may hold one %s, filled with path; why (may be null) is told beside the message's place.
void ReportFileError(const char* format, const char* path = nullptr, const char* why = nullptr);
// The Shift_JIS text of the last file-layer message of this thread ("" when none since the clear).
const char* GetLastFileError();
void ClearLastFileError();
