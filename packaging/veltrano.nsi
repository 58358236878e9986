; Veltrano's Windows installer. Installs for the current user only (no
; elevation): the program goes to %LOCALAPPDATA%\Programs\Veltrano with its
; uninstaller beside it, a Start-menu shortcut and an entry under the user's
; installed programs.
;
; Switches: /S installs silently; /RELAUNCH starts Veltrano once installed.
; The program's own updater runs a downloaded installer with "/S /RELAUNCH",
; after which it quits, so the installer waits for the old program file to
; be released.
;
; makensis -DVERSION=1.0.2 -DPROGRAM=veltrano.exe -DICON=veltrano.ico
;          -DOUTFILE=Veltrano-Setup-1.0.2.exe [-DSPEECH=speech] veltrano.nsi
; SPEECH is the folder of the speech model (the acoustic model and its
; dictionary), installed as "speech" beside the program, where the program
; looks for it.

; A 64-bit installer for a 64-bit program (it also runs where there is no
; 32-bit subsystem, as under a wine without one).
Target amd64-unicode
!ifndef VERSION | PROGRAM | ICON | OUTFILE
  !error "define VERSION, PROGRAM, ICON and OUTFILE"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Veltrano"
!define EXE "veltrano.exe"
!define UNINSTALLER "Uninstall Veltrano.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrano"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Relaunch

Function .onInit
  SetShellVarContext current
  StrCpy $Relaunch 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/RELAUNCH" $R1
  ${IfNot} ${Errors}
    StrCpy $Relaunch 1
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"

  ; During an update the old program may still be shutting down and holding
  ; its file: try again for up to 15 seconds before giving up.
  SetOverwrite try
  StrCpy $R2 0
  copy_program:
    ClearErrors
    File "/oname=${EXE}" "${PROGRAM}"
    ${If} ${Errors}
      IntOp $R2 $R2 + 1
      ${If} $R2 < 60
        Sleep 250
        Goto copy_program
      ${EndIf}
      SetOverwrite on
      SetErrorLevel 2
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is still running and its program file can$\'t be replaced. Quit ${PRODUCT} from its tray menu and run this setup again." /SD IDOK
      Quit
    ${EndIf}
  SetOverwrite on

!ifdef SPEECH
  ; After the program: by now an old one has quit and holds none of these.
  SetOutPath "$INSTDIR\speech"
  File /r "${SPEECH}/*"
  SetOutPath "$INSTDIR"
!endif

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0

  ; The same rule as the Fix button of the connection check: phones on
  ; private networks may reach the program. Only asked in an interactive
  ; setup (an update runs silently and keeps the rule it had); the rest of
  ; the installation needs no administrator rights, so this one step asks.
  MessageBox MB_YESNO|MB_ICONQUESTION "Let phones on your home network reach ${PRODUCT} through Windows Firewall?$\r$\n$\r$\nWindows asks once for administrator rights. The rule covers private networks only." /SD IDNO IDNO skip_firewall
    ExecShellWait "runas" "$SYSDIR\netsh.exe" 'advfirewall firewall add rule name="${PRODUCT}" dir=in action=allow program="$INSTDIR\${EXE}" enable=yes profile=private' SW_HIDE
  skip_firewall:
SectionEnd

Function .onInstSuccess
  ${If} $Relaunch == 1
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
FunctionEnd

; The user's data folder (%APPDATA%\Veltrano: deck, paired phones, the
; settings key, library, the local certificate authority) stays unless the
; user chooses to remove it, so that reinstalling brings everything back;
; the uninstaller asks (a silent one keeps it, or removes it with
; /REMOVEDATA). The pages that open the settings (%LOCALAPPDATA%\Veltrano\run)
; go in any case.
Section "Uninstall"
  SetShellVarContext current
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/REMOVEDATA" $R1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON1 "Keep your ${PRODUCT} settings and paired phones?$\r$\n$\r$\nChoose Yes to find them again when you reinstall. Choose No to remove them, with the key of ${PRODUCT}$\'s certificate authority: phones then need to trust a new one and pair again." /SD IDYES IDYES keep_data
  ${EndIf}
  ; Known names only: another program's files in the folder stay.
  Delete "$APPDATA\${PRODUCT}\config.json"
  Delete "$APPDATA\${PRODUCT}\config.json.tmp"
  Delete "$APPDATA\${PRODUCT}\config.json.bak"
  Delete "$APPDATA\${PRODUCT}\config.json.broken-*"
  Delete "$APPDATA\${PRODUCT}\library.json"
  Delete "$APPDATA\${PRODUCT}\library.json.tmp"
  RMDir /r "$APPDATA\${PRODUCT}\tls"
  RMDir /r "$APPDATA\${PRODUCT}\logs"
  RMDir /r "$APPDATA\${PRODUCT}\icons"
  RMDir "$APPDATA\${PRODUCT}"
keep_data:
  RMDir /r "$LOCALAPPDATA\${PRODUCT}\run"
  RMDir "$LOCALAPPDATA\${PRODUCT}"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; The model's files by name, never the whole folder: the user may have
  ; installed into a folder of their own that holds other things.
  Delete "$INSTDIR\speech\en-us\*"
  RMDir "$INSTDIR\speech\en-us"
  Delete "$INSTDIR\speech\cmudict-en-us.dict"
  Delete "$INSTDIR\speech\en-us-phone.lm.bin"
  Delete "$INSTDIR\speech\LICENSE"
  RMDir "$INSTDIR\speech"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINST_KEY}"
  ; The sign-in entry would point at a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
SectionEnd
