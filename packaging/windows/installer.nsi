; The Windows installer: a per-machine install of tallyfox.exe under Program
; Files, a Start-menu entry for all users and an uninstaller listed in Apps &
; features. cmake/WindowsInstaller.cmake builds it with Debian's makensis and
; passes what differs between builds:
;   /DVERSION=x.y.z      the program's version
;   /DPROGRAM=<file>     the tallyfox.exe to package (installed under that name)
;   /DOUTFILE=<file>     the installer to write
;   /DICON=<file>        icons/icon.ico
;   /DTEXTS=<file>       generated: RUNTIME_MISSING_TEXT, the program's own words
;   /DSIGN_UNINSTALLER=<script>   optional (scripts/release.sh with a certificate):
;                        signs the uninstaller in place before it is packed, so
;                        the uninstall.exe an install writes carries the release's
;                        Authenticode signature like tallyfox.exe and the installer
; This file is UTF-8 (makensis -INPUTCHARSET UTF8).
;
; Command line, besides NSIS's own /S (silent) and /D=<folder>:
;   /UPDATE   the program's self-update: wait for the updating program to end,
;             and start the installed program at the end, the new one after a
;             successful install and the one left in place after a failed one.
; Exit status: 0 installed; 1 cancelled by the user; 2 aborted (NSIS's own);
;   3 no WebView2 runtime; 4 the program kept running; 5 the program's file
;   could not be replaced (the old one stays in place).

Target amd64-unicode
RequestExecutionLevel admin
ManifestSupportedOS all
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include /CHARSET=UTF8 "${TEXTS}"

!ifdef SIGN_UNINSTALLER
  ; makensis builds the whole uninstaller here and packs what the command left
  ; (%1: the uninstaller's file); a failed signing fails the build.
  !uninstfinalize 'bash "${SIGN_UNINSTALLER}" "%1"' = 0
!endif

; What Apps & features and the program file's properties call the program.
!define DESCRIPTION "Tallyfox - 自动显示伤害排名"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tallyfox"
; The Evergreen runtime's product id with its updater, as the program looks it up.
!define WEBVIEW2_KEY "SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define PROGRAM_RUNNING_TEXT "Tallyfox 正在运行。请在托盘图标的菜单中选择“退出”，然后点击“重试”。"
!define REPLACE_FAILED_TEXT "无法替换 Tallyfox 的程序文件，已安装的版本保持不变。"

Name "Tallyfox"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tallyfox"
BrandingText "Tallyfox ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Var UpdateMode

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\tallyfox.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "Tallyfox"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "quillon"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "Tallyfox 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "Comments" "${DESCRIPTION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "quillon"

; The updating program has already ended: the user gets back the one in place.
Function StartProgramAfterFailedUpdate
  ${If} $UpdateMode == 1
  ${AndIf} ${FileExists} "$INSTDIR\tallyfox.exe"
    Exec '"$INSTDIR\tallyfox.exe"'
  ${EndIf}
FunctionEnd

; The same rule as the program's own look-up: the machine-wide install (32-bit
; registry view) first, then this user's; a version that is empty or 0.0.0.0 is
; what the runtime's uninstaller leaves behind.
Function CheckWebView2Runtime
  SetRegView 32
  ReadRegStr $0 HKLM "${WEBVIEW2_KEY}" "pv"
  SetRegView 64
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "${WEBVIEW2_KEY}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    MessageBox MB_OK|MB_ICONSTOP "${RUNTIME_MISSING_TEXT}" /SD IDOK
    Call StartProgramAfterFailedUpdate
    SetErrorLevel 3
    Quit
  ${EndIf}
FunctionEnd

; A running program's file cannot be opened for writing. The self-update ends
; the program just before this installer starts, so in update mode it is given
; a few seconds; otherwise the user is asked to quit it. Nothing is ended here:
; the only process we could name is any "tallyfox.exe", which may not be ours.
!macro WAIT_FOR_PROGRAM_TO_END un
Function ${un}WaitForProgramToEnd
  StrCpy $1 0
  ${DoWhile} ${FileExists} "$INSTDIR\tallyfox.exe"
    ClearErrors
    FileOpen $2 "$INSTDIR\tallyfox.exe" a
    ${IfNot} ${Errors}
      FileClose $2
      Return
    ${EndIf}
    ${If} $UpdateMode == 1
    ${AndIf} $1 < 40
      IntOp $1 $1 + 1
      Sleep 250
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PROGRAM_RUNNING_TEXT}" /SD IDCANCEL IDRETRY retry
      SetErrorLevel 4
      Quit
      retry:
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM_TO_END ""
!insertmacro WAIT_FOR_PROGRAM_TO_END "un."

Function .onInit
  SetShellVarContext all
  SetRegView 64
  StrCpy $UpdateMode 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/UPDATE" $R1
  ${IfNot} ${Errors}
    StrCpy $UpdateMode 1
  ${EndIf}
  ; An earlier install is replaced where it is, unless /D chose a folder.
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 != ""
  ${AndIf} $INSTDIR == "$PROGRAMFILES64\Tallyfox"
    StrCpy $INSTDIR $R0
  ${EndIf}
  Call CheckWebView2Runtime
FunctionEnd

; The new program has been put beside the old one (the section's File, which
; also gives the installer its size on disk) and is swapped in by two renames,
; so a failure at any step leaves the installed program whole.
Function ReplaceProgram
  ${If} ${Errors}
    Goto failed
  ${EndIf}
  Delete "$INSTDIR\tallyfox.exe.old"
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\tallyfox.exe"
    Rename "$INSTDIR\tallyfox.exe" "$INSTDIR\tallyfox.exe.old"
    ${If} ${Errors}
      Goto failed
    ${EndIf}
  ${EndIf}
  Rename "$INSTDIR\tallyfox.exe.new" "$INSTDIR\tallyfox.exe"
  ${If} ${Errors}
    ClearErrors
    Rename "$INSTDIR\tallyfox.exe.old" "$INSTDIR\tallyfox.exe"
    Goto failed
  ${EndIf}
  Delete "$INSTDIR\tallyfox.exe.old"
  Return
failed:
  Delete "$INSTDIR\tallyfox.exe.new"
  MessageBox MB_OK|MB_ICONSTOP "${REPLACE_FAILED_TEXT}" /SD IDOK
  SetErrorLevel 5
  Abort
FunctionEnd

Section "Tallyfox"
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call WaitForProgramToEnd
  ClearErrors
  File "/oname=tallyfox.exe.new" "${PROGRAM}"
  Call ReplaceProgram
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Tallyfox.lnk" "$INSTDIR\tallyfox.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DESCRIPTION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Comments" "${DESCRIPTION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "quillon"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tallyfox.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/M=tallyfox.exe /S=0K /G=0" $0 $1 $2
  ${GetSize} "$INSTDIR" "/M=uninstall.exe /S=0K /G=0" $1 $2 $3
  IntOp $0 $0 + $1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInstSuccess
  ${If} $UpdateMode == 1
    Exec '"$INSTDIR\tallyfox.exe"'
  ${EndIf}
FunctionEnd

Function .onInstFailed
  Call StartProgramAfterFailedUpdate
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  StrCpy $UpdateMode 0
FunctionEnd

; Only what the installer put there: the user's history and settings under
; their own AppData folders stay, and so does anything else in the folder.
Section "Uninstall"
  Call un.WaitForProgramToEnd
  Delete "$INSTDIR\tallyfox.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tallyfox.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
