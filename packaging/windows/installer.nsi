; The Windows installer: the programs in Program Files, a Start-menu entry,
; an uninstaller registered with Windows. The Start-menu entry starts the
; window in a folder that users can write to (WORKDIR, in the public
; Documents), where the installer makes an empty kyt-firmware for the
; firmware files and the fetch. scripts/package-windows.sh defines
; VERSION, STAGE (the folder with the files), FILES and UNFILES (include files
; that install and delete exactly those files) and OUTFILE.
; A 64-bit installer for the 64-bit programs.
Target amd64-unicode
!include "x64.nsh"

!define APPNAME "KYT 固件升级工具"
; Where the Start-menu entry starts the window (all users' Documents, with
; SetShellVarContext all).
!define WORKDIR "$DOCUMENTS\KYT Firmware Upgrader"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kyt-upgrader"

Name "${APPNAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\KYT Firmware Upgrader"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "KYT firmware upgrader"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "KYT firmware upgrader setup"
VIAddVersionKey "LegalCopyright" "© 2026 KYT 固件升级工具"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "This program needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Section "Install"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${APPNAME}"
  ; A shortcut's working folder is the output folder when it is made.
  CreateDirectory "${WORKDIR}\kyt-firmware"
  SetOutPath "${WORKDIR}"
  CreateShortcut "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk" "$INSTDIR\kyt-duvazevude.exe"
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${APPNAME}\卸载 ${APPNAME}.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${APPNAME}"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "KYT"
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

; Deletes only what the installer put there, so a folder the user chose
; keeps anything else that is in it.
Section "Uninstall"
  SetShellVarContext all
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APPNAME}\${APPNAME}.lnk"
  Delete "$SMPROGRAMS\${APPNAME}\卸载 ${APPNAME}.lnk"
  RMDir "$SMPROGRAMS\${APPNAME}"
  ; The working folder only when it is still empty: the firmware is the user's.
  RMDir "${WORKDIR}\kyt-firmware"
  RMDir "${WORKDIR}"
  DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
