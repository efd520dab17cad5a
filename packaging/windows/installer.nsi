; nfc-bridge-setup.exe: a per-user install (no administrator) of
; nfc-bridge.exe and its hidden launcher into %LOCALAPPDATA%\Programs\nfc-bridge,
; Start-menu entries, an entry in Apps & features, and (on by default) a
; start at sign-in through the user's Run key.
; The folder is not asked for: the Run key starts what is in it at every
; sign-in, so it must be one that only this user can write to. A folder given
; with /D= must lie within the user's profile, or the installer refuses it.
;   makensis -DBUILD=<build-windows> -DSOURCE=<work tree> -DVERSION=0.1.0 -DOUTFILE=<setup.exe> installer.nsi
; 64-bit stubs: the x86 ones do not start under a 64-bit-only Wine, and the
; service is a 64-bit program anyway.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
!include Sections.nsh

!define PRODUCT "nfc-bridge"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define DATA_DIR "$LOCALAPPDATA\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

Page components
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A running service holds its files open. Only the instance that the
; installed launcher started is stopped, never another nfc-bridge.exe of the
; user (a copy run from a console or from another folder): the launcher's own
; stop event asks the launcher, which sets the stop event of its service's
; process id; the service answers what it was asked and stops cleanly, and
; the launcher ends it through its process handle when it has not stopped
; within 15 s. The launcher holds its event until it ends, so waiting for the
; event to be gone waits for both. Same name in launcher.cpp.
!macro StopService
  DetailPrint "Stopping a running ${PRODUCT}"
  System::Call 'kernel32::OpenEventW(i 0x0002, i 0, w "Local\nfc-bridge-launcher-stop") p.r1'
  IntPtrCmp $1 0 stopEnded
  System::Call 'kernel32::SetEvent(p r1)'
  System::Call 'kernel32::CloseHandle(p r1)'
  StrCpy $2 0
  stopWait:
    Sleep 100
    IntOp $2 $2 + 100
    System::Call 'kernel32::OpenEventW(i 0x100000, i 0, w "Local\nfc-bridge-launcher-stop") p.r1'
    IntPtrCmp $1 0 stopEnded
    System::Call 'kernel32::CloseHandle(p r1)'
    IntCmp $2 20000 stopEnded stopWait stopEnded
  stopEnded:
  ; The ended processes' files are released a moment after they end.
  Sleep 500
!macroend

Function .onInit
  SetShellVarContext current
  ; /D= has set $INSTDIR by now. Both paths in full (no "..", no short names
  ; left to compare), and the folder must lie within the profile.
  System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .r0, p 0) i .r2'
  System::Call 'kernel32::GetFullPathNameW(w "$PROFILE", i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
  StrLen $2 "$1\"
  StrCpy $3 "$0" $2
  ; StrCmp compares without regard to case, as Windows' paths are.
  StrCmp $3 "$1\" 0 outsideProfile
    StrCpy $INSTDIR $0
    Return
  outsideProfile:
  MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} installs for you alone, into a folder within $1; $0 is not: other users might be able to change what starts when you sign in." /SD IDOK
  SetErrorLevel 2
  Quit
FunctionEnd

Section "${PRODUCT} (required)" SecService
  SectionIn RO
  !insertmacro StopService
  SetOutPath "$INSTDIR"
  File "${BUILD}/nfc-bridge.exe"
  File "${BUILD}/nfc-bridge-launcher.exe"
  File /oname=README.md "${SOURCE}/README.md"
  SetOutPath "$INSTDIR\docs"
  File "${SOURCE}/docs/*.md"
  SetOutPath "$INSTDIR\examples"
  File "${SOURCE}/examples/index.html"
  SetOutPath "$INSTDIR"

  ; The settings, once: a later install keeps what the user changed. The
  ; launcher puts each NAME=value line into the service's environment.
  CreateDirectory "${DATA_DIR}"
  IfFileExists "${DATA_DIR}\settings.txt" settingsDone
    FileOpen $0 "${DATA_DIR}\settings.txt" w
    FileWrite $0 "# nfc-bridge settings: one NAME=value line each, passed to the service$\r$\n"
    FileWrite $0 "# as environment variables when it starts (sign in again, or start$\r$\n"
    FileWrite $0 "# nfc-bridge from the Start menu after stopping it, to apply a change).$\r$\n"
    FileWrite $0 "# NFC_BRIDGE_MODE=release$\r$\n"
    FileWrite $0 "NFC_BRIDGE_LISTEN=localhost:8088$\r$\n"
    FileClose $0
  settingsDone:

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\nfc-bridge-launcher.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Stop ${PRODUCT}.lnk" "$INSTDIR\nfc-bridge-launcher.exe" "--stop"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} log.lnk" "$WINDIR\notepad.exe" '"${DATA_DIR}\nfc-bridge.log"'
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} settings.lnk" "$WINDIR\notepad.exe" '"${DATA_DIR}\settings.txt"'

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "nfc-bridge developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\nfc-bridge.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Start ${PRODUCT} when I sign in" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\nfc-bridge-launcher.exe"'
  ; And now, so that the service is there without signing in again.
  Exec '"$INSTDIR\nfc-bridge-launcher.exe"'
SectionEnd

; Unticked, an earlier install's start at sign-in goes too.
Section "-autostart off"
  SectionGetFlags ${SecAutostart} $0
  IntOp $0 $0 & ${SF_SELECTED}
  StrCmp $0 ${SF_SELECTED} +2
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  !insertmacro StopService
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Stop ${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} log.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} settings.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  Delete "$INSTDIR\nfc-bridge.exe"
  Delete "$INSTDIR\nfc-bridge-launcher.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\docs\*.md"
  RMDir "$INSTDIR\docs"
  Delete "$INSTDIR\examples\index.html"
  RMDir "$INSTDIR\examples"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DetailPrint "The log and the settings stay in ${DATA_DIR}; delete that folder to remove them too."
  MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} is removed. Its log and settings stay in ${DATA_DIR}: delete that folder to remove them too." /SD IDOK
SectionEnd
