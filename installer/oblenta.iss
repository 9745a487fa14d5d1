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
;   AutoSelectCertificateForUrls policy keys;
; - each key of the policy paths (Software\Policies down to the two rule keys) that did not exist
;   when Oblenta was first installed, and so was made by the program or by the setup, once it is
;   empty. The first installation records the absent ones under
;   HKCU\Software\Oblenta\KeysAbsentAtInstall (an update keeps that record); a key that existed
;   before, empty or not, is never removed;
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

; Inno Setup's Spanish messages speak "usted"; the program speaks "tú", and so does its setup.
; scripts/installer-tests checks that every message of Spanish.isl in the "usted" form has its
; line here.
[Messages]
es.SetupLdrStartupMessage=Se va a instalar %1. ¿Quieres continuar?
es.SetupFileMissing=Falta el archivo %1 en la carpeta de instalación. Resuelve el problema o consigue una copia nueva del programa.
es.SetupFileCorrupt=Los archivos de instalación están dañados. Consigue una copia nueva del programa.
es.SetupFileCorruptOrWrongVer=Los archivos de instalación están dañados o no son compatibles con esta versión del instalador. Resuelve el problema o consigue una copia nueva del programa.
es.WindowsVersionNotSupported=Este programa no es compatible con la versión de Windows de tu equipo.
es.AdminPrivilegesRequired=Tienes que iniciar la sesión como administrador para instalar este programa.
es.PowerUserPrivilegesRequired=Tienes que iniciar la sesión como administrador o como miembro del grupo Usuarios avanzados para instalar este programa.
es.SetupAppRunningError=%1 está abierto.%n%nCiérralo y haz clic en Aceptar para continuar, o en Cancelar para salir.
es.UninstallAppRunningError=%1 está abierto.%n%nCiérralo y haz clic en Aceptar para continuar, o en Cancelar para salir.
es.PrivilegesRequiredOverrideInstruction=Elige el modo de instalación
es.PrivilegesRequiredOverrideText1=%1 se puede instalar para todos los usuarios (hacen falta permisos de administrador) o solo para ti.
es.PrivilegesRequiredOverrideText2=%1 se puede instalar solo para ti o para todos los usuarios (hacen falta permisos de administrador).
es.ExitSetupMessage=La instalación no ha terminado. Si cancelas ahora, el programa no se instalará.%n%nPuedes volver a ejecutar la instalación en otro momento para terminarla.%n%n¿Salir de la instalación?
es.SelectLanguageTitle=Elige el idioma de la instalación
es.SelectLanguageLabel=Elige el idioma que quieres usar durante la instalación.
es.ClickNext=Haz clic en Siguiente para continuar o en Cancelar para salir de la instalación.
es.BrowseDialogLabel=Elige una carpeta y haz clic en Aceptar.
es.WelcomeLabel2=Se va a instalar [name/ver] en tu equipo.%n%nConviene cerrar las demás aplicaciones antes de continuar.
es.PasswordLabel3=Escribe la contraseña y haz clic en Siguiente para continuar. La contraseña distingue mayúsculas y minúsculas.
es.IncorrectPassword=La contraseña no es correcta. Vuelve a intentarlo.
es.LicenseLabel=Lee esta información antes de continuar.
es.LicenseLabel3=Lee el siguiente acuerdo de licencia. Tienes que aceptarlo para continuar con la instalación.
es.InfoBeforeLabel=Lee esta información antes de continuar.
es.InfoBeforeClickLabel=Cuando quieras continuar con la instalación, haz clic en Siguiente.
es.InfoAfterLabel=Lee esta información antes de continuar.
es.InfoAfterClickLabel=Cuando quieras continuar, haz clic en Siguiente.
es.UserInfoDesc=Escribe tus datos.
es.UserInfoNameRequired=Tienes que escribir un nombre.
es.WizardSelectDir=Elige la carpeta de destino
es.SelectDirBrowseLabel=Para continuar, haz clic en Siguiente. Si quieres elegir otra carpeta, haz clic en Examinar.
es.InvalidPath=Escribe una ruta completa con la letra de la unidad; por ejemplo:%n%nC:\APP%n%no una ruta UNC de esta forma:%n%n\\servidor\compartido
es.InvalidDrive=La unidad o la ruta UNC que elegiste no existe o no es accesible. Elige otra.
es.DiskSpaceWarning=La instalación necesita al menos %1 KB libres, pero la unidad elegida solo tiene %2 KB disponibles.%n%n¿Quieres continuar de todas formas?
es.DirExists=La carpeta:%n%n%1%n%nya existe. ¿Quieres instalar en ella de todas formas?
es.DirDoesntExist=La carpeta:%n%n%1%n%nno existe. ¿Quieres crearla?
es.WizardSelectComponents=Elige los componentes
es.SelectComponentsLabel2=Marca los componentes que quieres instalar y desmarca los que no. Haz clic en Siguiente cuando quieras continuar.
es.NoUninstallWarning=Estos componentes ya están instalados en tu equipo:%n%n%1%n%nDesmarcarlos no los desinstala.%n%n¿Quieres continuar de todas formas?
es.WizardSelectTasks=Elige las tareas adicionales
es.SelectTasksLabel2=Elige las tareas adicionales que quieres que se hagan al instalar [name] y haz clic en Siguiente.
es.WizardSelectProgramGroup=Elige la carpeta del menú Inicio
es.SelectStartMenuFolderBrowseLabel=Para continuar, haz clic en Siguiente. Si quieres elegir otra carpeta, haz clic en Examinar.
es.MustEnterGroupName=Tienes que escribir un nombre de carpeta.
es.ReadyLabel1=Todo está listo para instalar [name] en tu equipo.
es.ReadyLabel2a=Haz clic en Instalar para continuar, o en Atrás si quieres revisar o cambiar algo.
es.ReadyLabel2b=Haz clic en Instalar para continuar.
es.StopDownload=¿Seguro que quieres detener la descarga?
es.StopExtraction=¿Seguro que quieres detener la extracción?
es.PreparingDesc=Preparando la instalación de [name] en tu equipo.
es.PreviousInstallNotCompleted=Una instalación o desinstalación anterior no terminó. Tienes que reiniciar el equipo para completarla.%n%nDespués, vuelve a ejecutar la instalación de [name].
es.CannotContinue=La instalación no puede continuar. Haz clic en Cancelar para salir.
es.ErrorCloseApplications=La instalación no pudo cerrar todas las aplicaciones. Antes de continuar, cierra las aplicaciones que usan archivos que la instalación tiene que actualizar.
es.PrepareToInstallNeedsRestart=La instalación necesita reiniciar el equipo. Después, vuelve a ejecutarla para completar la instalación de [name].%n%n¿Quieres reiniciar ahora?
es.InstallingLabel=Espera mientras se instala [name] en tu equipo.
es.FinishedLabelNoIcons=[name] se ha instalado en tu equipo.
es.FinishedLabel=[name] se ha instalado en tu equipo. Puedes abrirlo con los accesos directos creados.
es.ClickFinish=Haz clic en Finalizar para salir de la instalación.
es.FinishedRestartLabel=Para completar la instalación de [name], hay que reiniciar el equipo. ¿Quieres reiniciarlo ahora?
es.FinishedRestartMessage=Para completar la instalación de [name], hay que reiniciar el equipo.%n%n¿Quieres reiniciarlo ahora?
es.SelectDiskLabel2=Inserta el disco %1 y haz clic en Aceptar.%n%nSi los archivos están en otra carpeta que la indicada abajo, escribe la ruta correcta o haz clic en Examinar.
es.FileNotInDir2=No se encontró el archivo "%1" en "%2". Inserta el disco correcto o elige otra carpeta.
es.SelectDirectoryLabel=Indica dónde está el siguiente disco.
es.SetupAborted=La instalación no ha terminado.%n%nResuelve el problema y vuelve a ejecutar la instalación.
es.AbortRetryIgnoreSelectAction=Elige qué hacer
es.ExistingFileReadOnlyRetry=&Quitar el atributo de solo lectura y reintentar
es.FileExistsSelectAction=Elige qué hacer
es.ExistingFileNewerSelectAction=Elige qué hacer
es.ErrorRestartingComputer=La instalación no pudo reiniciar el equipo. Reinícialo tú.
es.ConfirmUninstall=¿Seguro que quieres desinstalar %1 y todos sus componentes?
es.UninstallStatusLabel=Espera mientras se desinstala %1 de tu equipo.
es.UninstalledAll=%1 se ha desinstalado de tu equipo.
es.UninstalledMost=La desinstalación de %1 ha terminado.%n%nAlgunos elementos no se pudieron eliminar; puedes borrarlos tú si quieres.
es.UninstalledAndNeedsRestart=Para completar la desinstalación de %1, hay que reiniciar el equipo.%n%n¿Quieres reiniciarlo ahora?
es.ConfirmDeleteSharedFile2=Según el sistema, ningún otro programa usa este archivo compartido. ¿Quieres eliminarlo?%n%nSi lo eliminas y algún programa lo usa, ese programa podría dejar de funcionar. Si no estás seguro, elige No: dejar el archivo en tu equipo no hace ningún daño.

[CustomMessages]
es.AddonHostProgramNotFound=No se encontró %1 en la carpeta elegida.%n%n¿Quieres continuar de todas formas?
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
  AbsentKeysRecord = 'Software\Oblenta\KeysAbsentAtInstall';
  PolicyKeyCount = 7;

{ The keys on the program's policy paths, each before its parent. }
function PolicyKey(I: Integer): String;
begin
  case I of
    0: Result := ChromeRulesKey;
    1: Result := 'SOFTWARE\Policies\Google\Chrome';
    2: Result := 'SOFTWARE\Policies\Google';
    3: Result := EdgeRulesKey;
    4: Result := EdgePolicyKey;
    5: Result := 'SOFTWARE\Policies\Microsoft';
  else
    Result := 'SOFTWARE\Policies';
  end;
end;

{ At the first installation: which of those keys are not there yet. }
procedure RecordAbsentKeys;
var
  I: Integer;
begin
  if RegKeyExists(HKCU, AbsentKeysRecord) then
    Exit;
  RegWriteStringValue(HKCU, AbsentKeysRecord, '', 'Oblenta');
  for I := 0 to PolicyKeyCount - 1 do
    if not RegKeyExists(HKCU, PolicyKey(I)) then
      RegWriteDWordValue(HKCU, AbsentKeysRecord, PolicyKey(I), 1);
end;

{ Each recorded key that nothing lives in any more, children first; then the record. }
procedure RemoveEmptyKeysWeMade;
var
  I: Integer;
  Recorded: Boolean;
begin
  { Installed by a version that kept no record: the keys below the two vendors' policy keys,
    as those versions removed them. }
  Recorded := RegKeyExists(HKCU, AbsentKeysRecord);
  for I := 0 to PolicyKeyCount - 1 do
    if (Recorded and RegValueExists(HKCU, AbsentKeysRecord, PolicyKey(I))) or
       (not Recorded and (I <= 4)) then
      RegDeleteKeyIfEmpty(HKCU, PolicyKey(I));
  RegDeleteKeyIncludingSubkeys(HKCU, AbsentKeysRecord);
end;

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
  if CurStep <> ssPostInstall then
    Exit;
  { Before the marker: the marker's own key is the setup's, not a policy key. }
  RecordAbsentKeys;
  { Updates install over an existing installation: an existing marker stays, and a value
    found without one was set by someone else. }
  if not RegValueExists(HKCU, MarkerKey, MarkerValue) and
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
    RemoveEmptyKeysWeMade;
    { The setup's own key, made by the first installation. }
    RegDeleteKeyIfEmpty(HKCU, MarkerKey);
  end;
end;
