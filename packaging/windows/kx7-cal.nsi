; The Windows installer of kx7-cal, built by the Windows build's target
; "installer", which defines VERSION, PROGRAM (kx7-cal.exe), README,
; LICENSE, GUIDE (the folder of the operator's guide) and OUTFILE.
; A 64-bit installer: Wine on Debian runs 64-bit programs only, and
; kx7-cal.exe needs 64-bit Windows anyway.
Unicode true
Target amd64-unicode
!include MUI2.nsh

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kx7-cal"
; Windows file names hold no "/": the shortcut has the full-width solidus
; that Japanese names use in its place.
!define SHORTCUT "$SMPROGRAMS\KX7 設定／校正プログラム.lnk"
!define GUIDE_SHORTCUT "$SMPROGRAMS\KX7 設定／校正プログラム 操作説明書.lnk"

Name "KX7 設定/校正プログラム"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\kx7-cal"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

; The files, the menu entry and the registry key belong to the 64-bit
; side, for all users.
Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section
    SetOutPath "$INSTDIR"
    File "${PROGRAM}"
    File "${README}"
    File "${LICENSE}"
    File "${GUIDE}/guide.html"
    File "${GUIDE}/guide-*.png"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\kx7-cal.exe"
    CreateShortcut "${GUIDE_SHORTCUT}" "$INSTDIR\guide.html"
    WriteRegStr HKLM "${KEY}" "DisplayName" "KX7 設定/校正プログラム"
    WriteRegStr HKLM "${KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${KEY}" "Publisher" "kx7-cal developers"
    WriteRegStr HKLM "${KEY}" "DisplayIcon" "$INSTDIR\kx7-cal.exe"
    WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "${SHORTCUT}"
    Delete "${GUIDE_SHORTCUT}"
    Delete "$INSTDIR\kx7-cal.exe"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\LICENSE"
    Delete "$INSTDIR\guide.html"
    Delete "$INSTDIR\guide-*.png"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${KEY}"
SectionEnd
