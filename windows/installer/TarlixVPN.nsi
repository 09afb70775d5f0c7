; The Windows installer of Tarlix VPN: a per-machine install into
; Program Files\TarlixVPN. Built by scripts/package_windows.sh, which passes
;   VERSION       the program version (TARLIX_APP_VERSION, e.g. 2.0.9+260409017)
;   VERSION_QUAD  the same as four numbers for the version block (2.0.9.0)
;   STAGING       the folder with TarlixVPN.exe, tarlixctl.exe, sing-box.exe,
;                 wintun.dll and data\ (app.dll, the toolkit runtime and the
;                 camera scanner's QML module in data\qml\Tarlix\Scanner)
;   OUTFILE       the installer to write
;   ICON          the program icon
;
; Switches: /S installs (or uninstalls) without any dialog; the uninstaller's
; /REMOVEDATA also removes this user's settings and logs
; (%LOCALAPPDATA%\TarlixVPN), which are kept otherwise. An install over an
; earlier one keeps them too: the installer never touches them.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh

!ifndef VERSION | VERSION_QUAD | STAGING | OUTFILE | ICON
  !error "VERSION, VERSION_QUAD, STAGING, OUTFILE and ICON must be defined (scripts/package_windows.sh)"
!endif

!define PRODUCT "Tarlix VPN"
!define PUBLISHER "Tarlix"
!define HOST_EXE "TarlixVPN.exe"
!define CTL_EXE "tarlixctl.exe"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TarlixVPN"
; The autostart entry the application writes (value TarlixVPN of the user's Run key).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "TarlixVPN"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALL_LOG "$TEMP\TarlixVPN-Uninstall.log"
; Exit codes of a failed install (0 is success, 1 and 2 are NSIS's own).
!define EXIT_NOT_64BIT 3
!define EXIT_COPY_FAILED 4
!define EXIT_FOREIGN_FOLDER 5

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\TarlixVPN"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Russian"

; Asks a running client of $INSTDIR to close (it lifts its kill switch and
; ends its engine), stops what is left, and ends the engine processes of
; $INSTDIR. Programs of the same names elsewhere are left alone.
!macro StopClient CTL
  nsExec::ExecToLog '"${CTL}" stop-client "$INSTDIR"'
  Pop $0
  DetailPrint "stop-client: $0"
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} работает только в 64-разрядной Windows." /SD IDOK
    SetErrorLevel ${EXIT_NOT_64BIT}
    Quit
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; A folder is ours to fill when it is missing, empty, or holds an earlier
; install: data\ is replaced and later removed as a whole, so a folder with
; someone else's files (C:\Program Files itself, say) is refused.
!macro IsOurFolder RESULT
  ${DirState} "$INSTDIR" ${RESULT}
  ${If} ${RESULT} == 1
  ${AndIfNot} ${FileExists} "$INSTDIR\${HOST_EXE}"
    StrCpy ${RESULT} 0
  ${Else}
    StrCpy ${RESULT} 1
  ${EndIf}
!macroend

Function .onVerifyInstDir
  !insertmacro IsOurFolder $0
  ${If} $0 == 0
    Abort
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  !insertmacro IsOurFolder $0
  ${If} $0 == 0
    DetailPrint "$INSTDIR уже содержит другие файлы: выберите пустую папку"
    SetErrorLevel ${EXIT_FOREIGN_FOLDER}
    Abort
  ${EndIf}
  ; The new tarlixctl.exe from a temporary folder: an earlier version may not
  ; know stop-client, and the one in $INSTDIR is about to be replaced.
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${STAGING}\${CTL_EXE}"
  !insertmacro StopClient "$PLUGINSDIR\${CTL_EXE}"

  ; The toolkit runtime of an earlier version goes, so that no stale
  ; library or plug-in mixes with the new ones. User data is elsewhere.
  RMDir /r "$INSTDIR\data"

  ClearErrors
  SetOutPath "$INSTDIR"
  File "${STAGING}\${HOST_EXE}"
  File "${STAGING}\${CTL_EXE}"
  File "${STAGING}\sing-box.exe"
  File "${STAGING}\wintun.dll"
  File /r "${STAGING}\data"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ${If} ${Errors}
    DetailPrint "Не удалось записать файлы в $INSTDIR"
    SetErrorLevel ${EXIT_COPY_FAILED}
    Abort
  ${EndIf}

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${HOST_EXE}" "" "$INSTDIR\${HOST_EXE}" 0

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${HOST_EXE},0"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Appends one line to the uninstall log in the temporary folder.
Function un.LogLine
  Exch $0
  Push $1
  FileOpen $1 "${UNINSTALL_LOG}" a
  ${If} $1 != ""
    FileSeek $1 0 END
    FileWrite $1 "$0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Section "un.${PRODUCT}" UnSecProgram
  SectionIn RO
  Push "uninstall ${VERSION} from $INSTDIR"
  Call un.LogLine

  !insertmacro StopClient "$INSTDIR\${CTL_EXE}"
  Push "stop-client exit=$0"
  Call un.LogLine

  ; The filters a strict kill switch leaves once no client runs. Without
  ; the filtering engine (exit 1) the uninstall goes on regardless.
  nsExec::ExecToStack '"$INSTDIR\${CTL_EXE}" killswitch-remove'
  Pop $0
  Pop $1
  DetailPrint "killswitch-remove: $0 $1"
  Push "killswitch-remove exit=$0 $1"
  Call un.LogLine

  ; The autostart entry of the user running the uninstaller.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"

  Delete "$INSTDIR\${HOST_EXE}"
  Delete "$INSTDIR\${CTL_EXE}"
  Delete "$INSTDIR\sing-box.exe"
  Delete "$INSTDIR\wintun.dll"
  RMDir /r "$INSTDIR\data"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only an empty folder: anything else in it is not ours.
  RMDir "$INSTDIR"

  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Push "removed program files, shortcut, autostart entry and uninstall key"
  Call un.LogLine
SectionEnd

Section /o "un.Удалить настройки и журналы" SecRemoveData
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\TarlixVPN"
  Push "removed user data $LOCALAPPDATA\TarlixVPN"
  Call un.LogLine
  SetShellVarContext all
SectionEnd

; After the sections: it selects one of them.
Function un.onInit
  SetRegView 64
  SetShellVarContext all
  ${GetOptions} $CMDLINE "/REMOVEDATA" $0
  ${IfNot} ${Errors}
    SectionSetFlags ${SecRemoveData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
