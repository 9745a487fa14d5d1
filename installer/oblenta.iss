; Oblenta installer (Inno Setup 6.3 or newer). A per-user installation that never asks for
; elevation. The program's update starts it with /VERYSILENT /SUPPRESSMSGBOXES
; /CLOSEAPPLICATIONS, and a silent installation does not start the program afterwards.
;
; Built by scripts/package from the Windows program's staged folder, which signs the programs
; and the setup:  iscc /DStageDir=<stage> /DAppVersion=3.1.0 installer\oblenta.iss
;
; A running copy: Windows' Restart Manager closes it (CloseApplications). Where it finds
; nothing (Wine's is a stub) the files would stay in use and the copy fail, so the script also
; looks for the mutex the program holds while it runs: it waits for it to go (the program's
; update ends itself two seconds after starting the setup), and otherwise says that Oblenta is
; open and stops before anything is changed. The uninstaller does the same.
;
; On uninstall the script removes what the program wrote to the registry:
; - the numbered auto-select rules ("1", "2", ...) under the Chrome and Edge
;   AutoSelectCertificateForUrls policy keys, and those keys when nothing else is left in them;
; - Edge's StartupBoostEnabled policy, but only when the program set it. The program writes the
;   value (0) when it opens a browser and the value is not 0 already, and so does the permission
;   repair (as administrator, into a key the user then may not change); neither records that it
;   did, so the installer keeps the record: when StartupBoostEnabled does not exist at installation time, it writes the
;   marker HKCU\Software\Oblenta\StartupBoostAbsentAtInstall = 1. Only with that marker, and
;   only while the value still holds the program's 0, does the uninstaller delete it. A value
;   that someone else had set before Oblenta was installed is never touched. Where Windows refuses
;   the deletion (the repair's value), the uninstaller says so and keeps the marker;
; - policies.json in the data folder, the program's record of those rules, which would name a
;   certificate as active after a new installation while no rule is left.
; The data folder itself (%APPDATA%\Oblenta) stays with the user's site and access lists, which
; the user may have edited and cannot get back, and so does the service token in the Credential
; Manager: a later installation finds them as they were.

#ifndef AppVersion
  #define AppVersion "3.1.0"
#endif
#ifndef StageDir
  #define StageDir "..\build\win32-app\stage"
#endif
#define AppExe "oblenta.exe"
; Held by oblenta.exe while it runs (platform::announce_running).
#define AppMutexName "Oblenta.Running"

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

[UninstallDelete]
Type: files; Name: "{userappdata}\Oblenta\policies.json"

[Run]
Filename: "{app}\{#AppExe}"; Description: "{cm:LaunchProgram,Oblenta}"; Flags: nowait postinstall skipifsilent

[CustomMessages]
es.OblentaOpen=Oblenta está abierto. Ciérralo y vuelve a ejecutar la instalación.
es.OblentaOpenUninstall=Oblenta está abierto. Ciérralo y vuelve a ejecutar la desinstalación.
es.StartupBoostKept=No se pudo quitar la directiva StartupBoostEnabled de Edge (HKCU\SOFTWARE\Policies\Microsoft\Edge), que Oblenta puso a 0: Windows solo deja cambiar esa clave a un administrador. Mientras siga, Edge no se queda abierto en segundo plano; un administrador puede borrar ese valor con el Editor del Registro.

[Code]
const
  { How long a running copy may take to end, in ms (the update's own exit comes 2 s after the
    start); /RunningWaitMs=<ms> on the command line changes it, for the tests. }
  DefaultRunningWaitMs = '15000';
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
    begin
      if RegDeleteValue(HKCU, EdgePolicyKey, StartupBoostValue) then
        Log('StartupBoostEnabled removed')
      else
      begin
        { After the permission repair, which wrote it as administrator, the user may not change
          Edge's key. The marker stays, so that a later uninstall still knows the value is ours. }
        Log('StartupBoostEnabled could not be removed: Edge''s policy key refuses the user');
        SuppressibleMsgBox(CustomMessage('StartupBoostKept'), mbInformation, MB_OK, IDOK);
        Exit;
      end;
    end;
    RegDeleteValue(HKCU, MarkerKey, MarkerValue);
  end;
  RegDeleteKeyIfEmpty(HKCU, MarkerKey);
end;

{ True when no copy of the program runs, after waiting up to RunningWaitMs for it to end. }
function ProgramEnded: Boolean;
var
  Waited, Limit: Integer;
begin
  Waited := 0;
  Limit := StrToIntDef(ExpandConstant('{param:RunningWaitMs|' + DefaultRunningWaitMs + '}'), 15000);
  while CheckForMutexes('{#AppMutexName}') and (Waited < Limit) do
  begin
    Sleep(250);
    Waited := Waited + 250;
  end;
  Result := not CheckForMutexes('{#AppMutexName}');
  if not Result then
    Log('Oblenta is still running after ' + IntToStr(Limit) + ' ms');
end;

function PrepareToInstall(var NeedsRestart: Boolean): String;
begin
  Result := '';
  if not ProgramEnded then
    Result := CustomMessage('OblentaOpen');
end;

function InitializeUninstall: Boolean;
begin
  Result := ProgramEnded;
  if not Result then
    SuppressibleMsgBox(CustomMessage('OblentaOpenUninstall'), mbError, MB_OK, IDOK);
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
