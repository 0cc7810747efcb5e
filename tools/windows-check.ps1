# Checks on a real Windows machine what Wine cannot show of velmora.exe, one line per check:
# PASS or FAIL where the script can tell, ASK where a person must watch, SKIP where the machine
# lacks what the check needs. Run it in Windows PowerShell 5.1 or PowerShell 7, in the folder of
# the unpacked zip (or give -Program):
#   powershell -ExecutionPolicy Bypass -File windows-check.ps1 [-Removable E:\] [-Share \\server\mail]
param(
  [string]$Program = (Join-Path $PSScriptRoot 'velmora.exe'),
  [string]$Removable = '',  # a folder on a FAT32 or exFAT volume
  [string]$Share = ''       # a folder on an SMB share
)
$ErrorActionPreference = 'Stop'
$EndedByControlEvent = -1073741510  # 0xC000013A

Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;
public static class VelmoraCheck {
  [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
  static extern bool CreateDirectoryW(string path, IntPtr security);
  [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
  static extern uint GetFileAttributesW(string path);
  [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
  static extern IntPtr CreateFileW(string path, uint access, uint share, IntPtr security,
                                   uint disposition, uint flags, IntPtr template);
  [DllImport("kernel32.dll", SetLastError = true)]
  static extern bool WriteFile(IntPtr file, byte[] bytes, uint count, out uint written,
                               IntPtr overlapped);
  [DllImport("kernel32.dll")]
  static extern bool CloseHandle(IntPtr handle);
  [DllImport("kernel32.dll")]
  static extern bool GenerateConsoleCtrlEvent(uint ctrlEvent, uint processGroup);
  [DllImport("kernel32.dll", SetLastError = true)]
  static extern bool CreatePipe(out IntPtr read, out IntPtr write, ref SecurityAttributes security,
                                uint size);
  [DllImport("kernel32.dll", SetLastError = true)]
  static extern bool SetHandleInformation(IntPtr handle, uint mask, uint flags);
  [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
  static extern bool CreateProcessW(string application, System.Text.StringBuilder commandLine,
                                    IntPtr processSecurity, IntPtr threadSecurity, bool inherit,
                                    uint flags, IntPtr environment, string directory,
                                    ref StartupInfo startup, out ProcessInformation process);
  [DllImport("kernel32.dll")]
  static extern uint WaitForSingleObject(IntPtr handle, uint milliseconds);
  [DllImport("kernel32.dll")]
  static extern bool GetExitCodeProcess(IntPtr process, out int code);
  [DllImport("kernel32.dll")]
  static extern bool TerminateProcess(IntPtr process, uint code);
  [StructLayout(LayoutKind.Sequential)]
  struct SecurityAttributes { public int length; public IntPtr descriptor; public bool inherit; }
  [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
  struct StartupInfo {
    public int cb; public string reserved, desktop, title;
    public int x, y, width, height, columns, rows, fill, flags;
    public short show, reserved2; public IntPtr reserved3, input, output, error;
  }
  [StructLayout(LayoutKind.Sequential)]
  struct ProcessInformation { public IntPtr process, thread; public int id, threadId; }

  // The program in a process group of its own on this console, reading answers from a pipe that
  // stays open, given Ctrl-Break after its first answer: its exit code, or -1 if it went on.
  public static int BreakWhileReading(string program, string directory) {
    SecurityAttributes inherited = new SecurityAttributes();
    inherited.length = Marshal.SizeOf(inherited);
    inherited.inherit = true;
    IntPtr read, write;
    if (!CreatePipe(out read, out write, ref inherited, 0))
      throw new System.ComponentModel.Win32Exception();
    SetHandleInformation(write, 1, 0);
    StartupInfo startup = new StartupInfo();
    startup.cb = Marshal.SizeOf(startup);
    startup.flags = 0x100;  // STARTF_USESTDHANDLES
    startup.input = read;
    ProcessInformation process;
    const uint newProcessGroup = 0x200;
    if (!CreateProcessW(null, new System.Text.StringBuilder("\"" + program + "\""), IntPtr.Zero,
                        IntPtr.Zero, true, newProcessGroup, IntPtr.Zero, directory, ref startup,
                        out process))
      throw new System.ComponentModel.Win32Exception();
    CloseHandle(read);
    uint written;
    WriteFile(write, new byte[] { (byte)'1', (byte)'3', 13 }, 3, out written, IntPtr.Zero);
    System.Threading.Thread.Sleep(1000);
    GenerateConsoleCtrlEvent(1, (uint)process.id);  // CTRL_BREAK_EVENT to its group
    int code = -1;
    if (WaitForSingleObject(process.process, 3000) == 0) GetExitCodeProcess(process.process, out code);
    else TerminateProcess(process.process, 1);
    CloseHandle(write);
    CloseHandle(process.process);
    CloseHandle(process.thread);
    return code;
  }

  // Paths at any length, through the "\\?\" prefix.
  public static void MakeDirectory(string path) {
    if (!CreateDirectoryW(@"\\?\" + path, IntPtr.Zero))
      throw new System.ComponentModel.Win32Exception();
  }
  public static void MakeFile(string path, string text) {
    IntPtr file = CreateFileW(@"\\?\" + path, 0x40000000, 0, IntPtr.Zero, 2, 0, IntPtr.Zero);
    if (file == new IntPtr(-1)) throw new System.ComponentModel.Win32Exception();
    byte[] bytes = System.Text.Encoding.UTF8.GetBytes(text);
    uint written;
    WriteFile(file, bytes, (uint)bytes.Length, out written, IntPtr.Zero);
    CloseHandle(file);
  }
  public static bool Exists(string path) {
    return GetFileAttributesW(@"\\?\" + path) != 0xFFFFFFFF;
  }
}
'@

function Report([string]$Verdict, [string]$Check, [string]$Detail) {
  Write-Output ('{0,-4} {1}: {2}' -f $Verdict, $Check, $Detail)
}

# A fresh folder with a config.qx and a CSV file of one row, for net 13, node 19.
function New-RunFolder([string]$Parent) {
  $folder = Join-Path $Parent ('velmora-check-' + [guid]::NewGuid().ToString('N').Substring(0, 8))
  [VelmoraCheck]::MakeDirectory($folder)
  [VelmoraCheck]::MakeFile("$folder\config.qx", "ABC123`r`nSECRET99`r`n")
  [VelmoraCheck]::MakeFile("$folder\rows.csv", "13,19,12,NJNEW,5551234`r`n")
  return $folder
}

# velmora.exe with the arguments in a folder, its standard error kept; its exit code.
function Invoke-Velmora([string]$Folder, [string[]]$Arguments) {
  $errors = Join-Path $env:TEMP ('velmora-check-errors-' + [guid]::NewGuid().ToString('N'))
  $run = Start-Process -FilePath $Program -ArgumentList $Arguments -WorkingDirectory $Folder `
    -NoNewWindow -Wait -PassThru -RedirectStandardError $errors -RedirectStandardOutput "$errors.out"
  $script:LastErrors = [string](Get-Content -Raw -Encoding UTF8 -LiteralPath $errors)
  Remove-Item -LiteralPath $errors, "$errors.out" -ErrorAction SilentlyContinue
  return $run.ExitCode
}

if (-not (Test-Path -LiteralPath $Program)) {
  Report FAIL program "no $Program"
  exit 1
}
$work = New-RunFolder $env:TEMP

# SmartScreen asks about a program that carries the mark of the internet, unsigned, once.
$mark = Get-Item -LiteralPath $Program -Stream Zone.Identifier -ErrorAction SilentlyContinue
if ($mark) {
  Report ASK smartscreen ('velmora.exe is marked as downloaded: double-click it; "Windows ' +
    'protected your PC" must appear, "More info" then "Run anyway" start it, and the next ' +
    'start asks no more. Unblock-File on the zip before unpacking leaves no mark.')
} else {
  Report ASK smartscreen ('velmora.exe carries no mark of the internet (unblocked or copied): ' +
    'SmartScreen does not ask; download the zip again to watch the question.')
}

# The close event: the window closed while the program waits at a prompt.
$window = Start-Process -FilePath $Program -WorkingDirectory $work -PassThru
Start-Sleep -Seconds 2
$window.Refresh()
if ($window.MainWindowHandle -eq [IntPtr]::Zero) {
  Report ASK close-event ('the window belongs to Windows Terminal: close its tab at the first ' +
    'prompt; the tab must close at once')
  Stop-Process -Id $window.Id -ErrorAction SilentlyContinue
} else {
  $closed = [DateTime]::Now
  $null = $window.CloseMainWindow()
  if (-not $window.WaitForExit(5000)) {
    Report FAIL close-event 'the program still runs 5 s after its window was closed'
    Stop-Process -Id $window.Id
  } elseif ($window.ExitCode -ne $EndedByControlEvent) {
    Report FAIL close-event ('exit code {0}, not 0xC000013A' -f $window.ExitCode)
  } else {
    Report PASS close-event ('ended {0:N1} s after the close with 0xC000013A' -f `
      ([DateTime]::Now - $closed).TotalSeconds)
  }
}

# Ctrl-Break: at a prompt from the keyboard, and as the console sends it to a program whose
# answers come from a pipe.
Report ASK ctrl-break-prompt ("start velmora in $work in a console and press Ctrl-Break at " +
  "the first prompt: *Break* and 'Hit any key to return to system'; then echo %ERRORLEVEL% " +
  '(cmd) or $LASTEXITCODE (PowerShell) shows 0')
$status = [VelmoraCheck]::BreakWhileReading($Program, $work)
if ($status -eq $EndedByControlEvent) {
  Report PASS ctrl-break-redirected 'answers from a pipe: ended with 0xC000013A'
} elseif ($status -eq -1) {
  Report FAIL ctrl-break-redirected 'the program still ran 3 s after Ctrl-Break'
} else {
  Report FAIL ctrl-break-redirected ('exit code {0}, not 0xC000013A' -f $status)
}

# The access lists of scripts on NTFS: the owner alone, nothing inherited, for a new script and
# for one that others could read before.
function Test-OwnerOnly([string]$Check, [string]$Script) {
  $acl = Get-Acl -LiteralPath $Script
  $rules = @($acl.Access)
  $me = [Security.Principal.WindowsIdentity]::GetCurrent().User
  $others = @($rules | Where-Object {
      $_.IdentityReference.Translate([Security.Principal.SecurityIdentifier]) -ne $me })
  if (-not $acl.AreAccessRulesProtected -or $others.Count -gt 0 -or $rules.Count -eq 0) {
    Report FAIL $Check ("icacls: " + ((& icacls $Script) -join ' '))
  } else {
    Report PASS $Check ("icacls: " + ((& icacls $Script | Select-Object -First 1).Trim()))
  }
}
$volume = (Get-Volume -DriveLetter $work.Substring(0, 1) -ErrorAction SilentlyContinue)
if ($volume -and $volume.FileSystem -ne 'NTFS') {
  Report SKIP acl-ntfs "$work is on $($volume.FileSystem), not NTFS"
} else {
  $status = Invoke-Velmora $work @('--csv', 'rows.csv')
  if ($status -ne 0) { Report FAIL acl-ntfs-new "exit code $status; $LastErrors" }
  else { Test-OwnerOnly acl-ntfs-new "$work\000D0013.SCR" }
  Remove-Item -LiteralPath "$work\000D0013.SCR"
  Set-Content -LiteralPath "$work\000D0013.SCR" -Value 'old'  # inherits the folder's list
  $status = Invoke-Velmora $work @('--csv', 'rows.csv')
  if ($status -ne 0) { Report FAIL acl-ntfs-rewritten "exit code $status; $LastErrors" }
  else { Test-OwnerOnly acl-ntfs-rewritten "$work\000D0013.SCR" }
}

# Volumes and shares without access lists: the script is still written, whole.
foreach ($place in @(@('fat-exfat', $Removable), @('share', $Share))) {
  if ($place[1] -eq '') {
    Report SKIP $place[0] ('give -{0} FOLDER' -f $(if ($place[0] -eq 'share') { 'Share' } else { 'Removable' }))
    continue
  }
  $folder = New-RunFolder $place[1]
  $status = Invoke-Velmora $folder @('--csv', 'rows.csv')
  $script = "$folder\000D0013.SCR"
  if ($status -eq 0 -and (Test-Path -LiteralPath $script) -and (Get-Item -LiteralPath $script).Length -eq 158) {
    Report PASS $place[0] "a script of 158 bytes written in $folder"
  } else {
    Report FAIL $place[0] "exit code $status; $LastErrors"
  }
  Remove-Item -LiteralPath $folder -Recurse -Force
}

# -C past 260 characters, which Windows takes as the current folder only with LongPathsEnabled.
$longPaths = (Get-ItemProperty -Path 'HKLM:\SYSTEM\CurrentControlSet\Control\FileSystem' `
    -Name LongPathsEnabled -ErrorAction SilentlyContinue).LongPathsEnabled
# Cyrillic and an accent, by their code points, whatever encoding this file is read in.
$name = (-join [char[]](0x41F, 0x43E, 0x447, 0x442, 0x430)) + ' Zo' + [char]0xEB + ' '
$long = $work
while ($long.Length -le 300) {
  $long += '\' + $name + ('x' * 40)
  [VelmoraCheck]::MakeDirectory($long)
}
[VelmoraCheck]::MakeFile("$long\config.qx", "ABC123`r`nSECRET99`r`n")
[VelmoraCheck]::MakeFile("$long\rows.csv", "13,19,12,NJNEW,5551234`r`n")
$status = Invoke-Velmora $work @('-C', "`"$long`"", '--csv', 'rows.csv')
$detail = "LongPathsEnabled=$longPaths, $($long.Length) characters"
if ($status -eq 0 -and [VelmoraCheck]::Exists("$long\000D0013.SCR")) {
  Report PASS long-directory "-C: the script written; $detail"
} else {
  Report FAIL long-directory "-C: exit code $status; $detail; $LastErrors"
}
$status = Invoke-Velmora $work @("--config=`"$long\config.qx`"", '--csv', "`"$long\rows.csv`"")
if ($status -eq 0) { Report PASS long-names "--config and --csv past 260 characters; $detail" }
else { Report FAIL long-names "exit code $status; $LastErrors" }
$empty = "$long\empty"
[VelmoraCheck]::MakeDirectory($empty)
$null = Invoke-Velmora $work @('-C', "`"$empty`"")
if ($LastErrors -like '*\\?\*') { Report FAIL long-directory-named "the cause shows the prefix: $LastErrors" }
else { Report PASS long-directory-named ("the cause: " + $LastErrors.Trim()) }

# A resize and the rows wrapped anew, in conhost and in Windows Terminal.
Report ASK resize-conhost ("conhost.exe `"$Program`" in $work" + ': at a prompt, type a few ' +
  'characters and make the window narrower and wider; the answer line is drawn again at the ' +
  'new width and the key line (Ctrl-T) stays on the last row')
if (Get-Command wt.exe -ErrorAction SilentlyContinue) {
  Report ASK resize-terminal ("wt.exe -d `"$work`" `"$Program`"" + ': the same in Windows Terminal')
} else {
  Report SKIP resize-terminal 'Windows Terminal is not installed'
}

Remove-Item -LiteralPath "\\?\$work" -Recurse -Force -ErrorAction SilentlyContinue
