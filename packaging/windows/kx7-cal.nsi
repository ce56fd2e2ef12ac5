; The Windows installer of kx7-cal, built by the Windows build's target
; "installer", which defines VERSION (three numbers), PROGRAM (kx7-cal.exe),
; README and LICENSE (with Windows' line endings), LICENSE_PAGE (LICENSE
; for the licence page), GUIDE (the folder of the operator's guide), ICON,
; COPYRIGHT (the copyright line of LICENSE), OUTFILE, and SIGN when the
; build signs: a command that signs the file named by %1.
; A 64-bit installer: Wine on Debian runs 64-bit programs only, and
; kx7-cal.exe needs 64-bit Windows anyway.
Unicode true
Target amd64-unicode
!include MUI2.nsh
!include FileFunc.nsh

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kx7-cal"
!define TITLE "KX7 設定/校正プログラム"
; Windows file names hold no "/": the shortcut has the full-width solidus
; that Japanese names use in its place.
!define SHORTCUT "$SMPROGRAMS\KX7 設定／校正プログラム.lnk"
!define GUIDE_SHORTCUT "$SMPROGRAMS\KX7 設定／校正プログラム 操作説明書.lnk"
; The exit code of an installer or uninstaller that gave up.
!define REFUSED 2

Name "${TITLE}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\kx7-cal"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
BrandingText "kx7-cal ${VERSION}"
; A file that cannot be replaced fails the installation: it is never
; skipped, which would leave the old one.
AllowSkipFiles off

!ifdef SIGN
!finalize `${SIGN}` = 0
!uninstfinalize `${SIGN}` = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\kx7-cal.exe"
!insertmacro MUI_PAGE_LICENSE "${LICENSE_PAGE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

; The installer's own version, which Explorer shows.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductName" "kx7-cal"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileDescription" "${TITLE} セットアップ"
VIAddVersionKey /LANG=${LANG_JAPANESE} "CompanyName" "kx7-cal developers"
VIAddVersionKey /LANG=${LANG_JAPANESE} "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "OriginalFilename" "kx7-cal-${VERSION}-setup.exe"

; A running kx7-cal holds its mutex "KX7_Cal", and Windows keeps its
; program file from being replaced or removed: the operator is asked to end
; it first. In silent mode, or when the operator cancels, the installer or
; uninstaller ends with the exit code REFUSED and changes nothing.
!macro WAIT_FOR_TOOL UN
Function ${UN}WaitForTool
    check:
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "KX7_Cal") p .r0'
        StrCmp $0 0 done
        System::Call 'kernel32::CloseHandle(p r0)'
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "${TITLE} が起動しています。プログラムを終了してから [再試行] を押してください。" \
            /SD IDCANCEL IDRETRY check
        SetErrorLevel ${REFUSED}
        Quit
    done:
FunctionEnd
!macroend
!insertmacro WAIT_FOR_TOOL ""
!insertmacro WAIT_FOR_TOOL "un."

; The files, the menu entry and the registry key belong to the 64-bit
; side, for all users.
Function .onInit
    SetRegView 64
    SetShellVarContext all
    Call WaitForTool
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
    Call un.WaitForTool
FunctionEnd

Section
    ; The tool may have been started while the pages were shown.
    Call WaitForTool
    SetOutPath "$INSTDIR"
    File "${PROGRAM}"
    File "${README}"
    File "${LICENSE}"
    File "${GUIDE}/guide.html"
    File "${GUIDE}/guide-*.png"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\kx7-cal.exe"
    CreateShortcut "${GUIDE_SHORTCUT}" "$INSTDIR\guide.html"
    WriteRegStr HKLM "${KEY}" "DisplayName" "${TITLE}"
    WriteRegStr HKLM "${KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${KEY}" "Publisher" "kx7-cal developers"
    WriteRegStr HKLM "${KEY}" "DisplayIcon" "$INSTDIR\kx7-cal.exe,0"
    WriteRegStr HKLM "${KEY}" "HelpLink" "$INSTDIR\guide.html"
    WriteRegStr HKLM "${KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${KEY}" "NoRepair" 1
    ; What the installed files take, in KiB, as the list of installed
    ; programs shows it.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    Call un.WaitForTool
    ; The program first: while another session still runs it, it stays,
    ; and so does everything else, its entry among the installed programs
    ; too, so that the uninstallation can be run again.
    ClearErrors
    Delete "$INSTDIR\kx7-cal.exe"
    IfErrors 0 removed
        MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\kx7-cal.exe を削除できません。プログラムを終了してから、もう一度アンインストールしてください。" \
            /SD IDOK
        SetErrorLevel ${REFUSED}
        Quit
    removed:
    Delete "${SHORTCUT}"
    Delete "${GUIDE_SHORTCUT}"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\LICENSE"
    Delete "$INSTDIR\guide.html"
    Delete "$INSTDIR\guide-*.png"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${KEY}"
SectionEnd
