// Starting other programs and opening documents.
#pragma once

// Opens a file or URL with the desktop's default handler (xdg-open). Returns 1 when started.
int OpenWithShell(const char* sjis_target, const char* sjis_params);
// Starts a command line without a shell (split on spaces, "quoted" parts kept). Returns 1 when started.
int StartProgram(const char* sjis_command_line);
