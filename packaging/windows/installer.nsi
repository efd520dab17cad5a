; nfc-bridge-setup.exe: a per-user install (no administrator) of
; nfc-bridge.exe and its hidden launcher into %LOCALAPPDATA%\Programs\nfc-bridge,
; Start-menu entries, an entry in Apps & features, and (on by default) a
; start at sign-in through the user's Run key.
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
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A running service holds its files open. Its stop event first: the service
; answers what it was asked, stops cleanly and its launcher ends by itself
; (the service holds the event until it ends). Whatever still runs after 15 s
; is ended: the launcher first (it would otherwise report the service's end
; into the log), then the service.
!macro StopService
  DetailPrint "Stopping a running ${PRODUCT}"
  System::Call 'kernel32::OpenEventW(i 0x0002, i 0, w "Local\nfc-bridge-stop") p.r1'
  IntPtrCmp $1 0 stopEnded
  System::Call 'kernel32::SetEvent(p r1)'
  System::Call 'kernel32::CloseHandle(p r1)'
  StrCpy $2 0
  stopWait:
    Sleep 100
    IntOp $2 $2 + 100
    System::Call 'kernel32::OpenEventW(i 0x100000, i 0, w "Local\nfc-bridge-stop") p.r1'
    IntPtrCmp $1 0 stopEnded
    System::Call 'kernel32::CloseHandle(p r1)'
    IntCmp $2 15000 stopEnded stopWait stopEnded
  stopEnded:
  Sleep 300
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM nfc-bridge-launcher.exe'
  Pop $0
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM nfc-bridge.exe'
  Pop $0
  Sleep 500
!macroend

Function .onInit
  SetShellVarContext current
FunctionEnd

Section "${PRODUCT} (required)" SecService
  SectionIn RO
  !insertmacro StopService
  SetOutPath "$INSTDIR"
  File "${BUILD}/nfc-bridge.exe"
  File "${BUILD}/nfc-bridge-launcher.exe"
  File /oname=README.md "${SOURCE}/README.md"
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
  Delete "$INSTDIR\examples\index.html"
  RMDir "$INSTDIR\examples"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DetailPrint "The log and the settings stay in ${DATA_DIR}; delete that folder to remove them too."
  MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} is removed. Its log and settings stay in ${DATA_DIR}: delete that folder to remove them too." /SD IDOK
SectionEnd
