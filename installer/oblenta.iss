; Oblenta installer (Inno Setup 6.3 or newer). A per-user installation that never asks for
; elevation. The program's update starts it with /VERYSILENT /SUPPRESSMSGBOXES
; /CLOSEAPPLICATIONS, and a silent installation does not start the program afterwards.
;
; Build (see docs/windows.md):
;   cmake --install <build> --prefix <stage>      (the program, defaults\, oblenta-token.exe,
;                                                  and the runtime DLLs and Tcl/Tk libraries)
;   iscc /DStageDir=<stage> /DAppVersion=3.1.0 [/DSignTool=oblenta] installer\oblenta.iss
;
; On uninstall the script removes what the program wrote to the registry:
; - the numbered auto-select rules ("1", "2", ...) under the Chrome and Edge
;   AutoSelectCertificateForUrls policy keys, and those keys when nothing else is left in them;
; - Edge's StartupBoostEnabled policy, but only when the program set it. The program writes the
;   value (0) whenever it opens a browser and never records that it did, so the installer keeps
;   the record: when StartupBoostEnabled does not exist at installation time, it writes the
;   marker HKCU\Software\Oblenta\StartupBoostAbsentAtInstall = 1. Only with that marker, and
;   only while the value still holds the program's 0, does the uninstaller delete it. A value
;   that someone else had set before Oblenta was installed is never touched.

#ifndef AppVersion
  #define AppVersion "3.1.0"
#endif
#ifndef StageDir
  #define StageDir "..\build\stage"
#endif
#define AppExe "oblenta.exe"

[Setup]
AppId={{46694EBB-2948-4FE4-9B27-2CFB929BD374}
AppName=Oblenta
AppVersion={#AppVersion}
AppVerName=Oblenta {#AppVersion}
AppPublisher=Oblenta Software S.L.
VersionInfoVersion={#AppVersion}
PrivilegesRequired=lowest
DefaultDirName={localappdata}\Programs\Oblenta
DefaultGroupName=Oblenta
DisableProgramGroupPage=yes
UsePreviousAppDir=yes
CloseApplications=yes
RestartApplications=no
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
UninstallDisplayName=Oblenta
UninstallDisplayIcon={app}\{#AppExe}
OutputDir=..\build\installer
OutputBaseFilename=OblentaSetup
Compression=lzma2
SolidCompression=yes
WizardStyle=modern
#ifdef SignTool
SignTool={#SignTool}
SignedUninstaller=yes
#endif

[Languages]
Name: "es"; MessagesFile: "compiler:Languages\Spanish.isl"

[Tasks]
Name: "desktopicon"; Description: "{cm:CreateDesktopIcon}"; GroupDescription: "{cm:AdditionalIcons}"; Flags: unchecked

[Files]
Source: "{#StageDir}\*"; DestDir: "{app}"; Flags: ignoreversion recursesubdirs createallsubdirs

[Icons]
Name: "{autoprograms}\Oblenta"; Filename: "{app}\{#AppExe}"
Name: "{autodesktop}\Oblenta"; Filename: "{app}\{#AppExe}"; Tasks: desktopicon

[Run]
Filename: "{app}\{#AppExe}"; Description: "{cm:LaunchProgram,Oblenta}"; Flags: nowait postinstall skipifsilent

[Code]
const
  ChromeRulesKey = 'SOFTWARE\Policies\Google\Chrome\AutoSelectCertificateForUrls';
  EdgeRulesKey = 'SOFTWARE\Policies\Microsoft\Edge\AutoSelectCertificateForUrls';
  EdgePolicyKey = 'SOFTWARE\Policies\Microsoft\Edge';
  StartupBoostValue = 'StartupBoostEnabled';
  MarkerKey = 'Software\Oblenta';
  MarkerValue = 'StartupBoostAbsentAtInstall';

{ The program names its rules 1, 2, ... in decimal without leading zeros. }
function IsRuleName(const Name: String): Boolean;
var
  I: Integer;
begin
  Result := Length(Name) > 0;
  if Result then
    Result := Name[1] <> '0';
  for I := 1 to Length(Name) do
    if (Name[I] < '0') or (Name[I] > '9') then
      Result := False;
end;

procedure RemoveRules(const SubKey: String);
var
  Names: TArrayOfString;
  I: Integer;
begin
  if RegGetValueNames(HKCU, SubKey, Names) then
    for I := 0 to GetArrayLength(Names) - 1 do
      if IsRuleName(Names[I]) then
        RegDeleteValue(HKCU, SubKey, Names[I]);
  RegDeleteKeyIfEmpty(HKCU, SubKey);
end;

procedure RemoveStartupBoostIfOurs;
var
  Data: Cardinal;
begin
  if RegValueExists(HKCU, MarkerKey, MarkerValue) then
  begin
    if RegQueryDWordValue(HKCU, EdgePolicyKey, StartupBoostValue, Data) and (Data = 0) then
      RegDeleteValue(HKCU, EdgePolicyKey, StartupBoostValue);
    RegDeleteValue(HKCU, MarkerKey, MarkerValue);
  end;
  RegDeleteKeyIfEmpty(HKCU, MarkerKey);
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  { Updates install over an existing installation: an existing marker stays, and a value
    found without one was set by someone else. }
  if (CurStep = ssPostInstall) and
     not RegValueExists(HKCU, MarkerKey, MarkerValue) and
     not RegValueExists(HKCU, EdgePolicyKey, StartupBoostValue) then
    RegWriteDWordValue(HKCU, MarkerKey, MarkerValue, 1);
end;

procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
begin
  if CurUninstallStep = usPostUninstall then
  begin
    RemoveRules(ChromeRulesKey);
    RemoveRules(EdgeRulesKey);
    RemoveStartupBoostIfOurs;
    { Parents the program created, only when nothing else lives in them. }
    RegDeleteKeyIfEmpty(HKCU, 'SOFTWARE\Policies\Google\Chrome');
    RegDeleteKeyIfEmpty(HKCU, 'SOFTWARE\Policies\Google');
    RegDeleteKeyIfEmpty(HKCU, EdgePolicyKey);
  end;
end;
