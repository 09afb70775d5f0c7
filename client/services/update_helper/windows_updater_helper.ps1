$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
[System.Windows.Forms.Application]::EnableVisualStyles()

$TarlixInstallerPath = '__INSTALLER_PATH__'
$TarlixAppPath = '__APP_PATH__'
$TarlixAppProcessName = [System.IO.Path]::GetFileNameWithoutExtension($TarlixAppPath)
$TarlixLogPath = Join-Path $env:TEMP 'TarlixVPN-Update-Helper.log'

function Write-TarlixLog([string]$Message) {
  try {
    $line = (Get-Date).ToString('s') + ' ' + $Message
    Add-Content -LiteralPath $TarlixLogPath -Value $line -Encoding UTF8
  } catch {
  }
}

$global:TarlixUpdateStartedAt = Get-Date
$global:TarlixUpdateTimedOut = $false
$global:TarlixUpdateProcess = $null
$global:TarlixUpdatePhase = 'waiting-for-app-exit'
$global:TarlixUpdatePhaseStartedAt = Get-Date
$global:TarlixUpdateForceStopAttempted = $false
$global:TarlixUpdateCompleted = $false
$global:TarlixUpdateError = $null
$global:TarlixUpdateExitCode = $null

function Set-TarlixPhase([string]$Phase) {
  $global:TarlixUpdatePhase = $Phase
  $global:TarlixUpdatePhaseStartedAt = Get-Date
}

function Test-TarlixAppRunning {
  try {
    return @(Get-Process -Name $TarlixAppProcessName -ErrorAction Stop).Count -gt 0
  } catch {
    return $false
  }
}

function Get-TarlixRounded([double]$Value) {
  return [int][Math]::Round($Value, [MidpointRounding]::ToEven)
}

function Get-TarlixProgressTarget([string]$Phase, [double]$Elapsed) {
  if ($Phase -eq 'waiting-for-app-exit') {
    return [Math]::Min(180, 36 + (Get-TarlixRounded (144 * (1 - [Math]::Exp(-$Elapsed / 5)))))
  }
  return [Math]::Min(940, 180 + (Get-TarlixRounded (760 * (1 - [Math]::Exp(-$Elapsed / 20)))))
}

$form = New-Object System.Windows.Forms.Form
$form.Text = 'Tarlix Update'
$form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen
$form.FormBorderStyle = [System.Windows.Forms.FormBorderStyle]::FixedDialog
$form.MaximizeBox = $false
$form.MinimizeBox = $false
$form.ControlBox = $false
$form.ShowInTaskbar = $true
$form.TopMost = $true
$form.BackColor = [System.Drawing.Color]::FromArgb(14, 42, 26)
$form.ClientSize = New-Object System.Drawing.Size(420, 154)

$titleLabel = New-Object System.Windows.Forms.Label
$titleLabel.Text = 'Устанавливаем обновление'
$titleLabel.Font = New-Object System.Drawing.Font('Segoe UI', 15, [System.Drawing.FontStyle]::Bold)
$titleLabel.ForeColor = [System.Drawing.Color]::White
$titleLabel.Location = New-Object System.Drawing.Point(22, 18)
$titleLabel.AutoSize = $true

$subtitleLabel = New-Object System.Windows.Forms.Label
$subtitleLabel.Text = 'Пожалуйста, подождите. Приложение скоро откроется снова.'
$subtitleLabel.Font = New-Object System.Drawing.Font('Segoe UI', 10)
$subtitleLabel.ForeColor = [System.Drawing.Color]::FromArgb(201, 255, 226)
$subtitleLabel.Location = New-Object System.Drawing.Point(24, 58)
$subtitleLabel.Size = New-Object System.Drawing.Size(370, 34)

$progressBar = New-Object System.Windows.Forms.ProgressBar
$progressBar.Style = [System.Windows.Forms.ProgressBarStyle]::Continuous
$progressBar.Minimum = 0
$progressBar.Maximum = 1000
$progressBar.Value = 36
$progressBar.Location = New-Object System.Drawing.Point(24, 108)
$progressBar.Size = New-Object System.Drawing.Size(370, 18)

$form.Controls.Add($titleLabel)
$form.Controls.Add($subtitleLabel)
$form.Controls.Add($progressBar)

$timer = New-Object System.Windows.Forms.Timer
$timer.Interval = 250

$timer.Add_Tick({
  if ($global:TarlixUpdateCompleted) { return }
  $elapsed = ((Get-Date) - $global:TarlixUpdateStartedAt).TotalSeconds
  $phaseElapsed = ((Get-Date) - $global:TarlixUpdatePhaseStartedAt).TotalSeconds

  if ($global:TarlixUpdatePhase -eq 'waiting-for-app-exit') {
    $subtitleLabel.Text = 'Закрываем текущее окно перед обновлением...'
    if (Test-TarlixAppRunning) {
      if ($phaseElapsed -ge 12 -and -not $global:TarlixUpdateForceStopAttempted) {
        $global:TarlixUpdateForceStopAttempted = $true
        Write-TarlixLog ('app:force-stop name=' + $TarlixAppProcessName)
        try {
          Get-Process -Name $TarlixAppProcessName -ErrorAction SilentlyContinue | Stop-Process -Force -ErrorAction Stop
        } catch {
          Write-TarlixLog ('app:force-stop:error ' + $_.Exception.Message)
        }
      }
    } else {
      Write-TarlixLog 'app:wait-done'
      Write-TarlixLog ('installer:start ' + $TarlixInstallerPath)
      try {
        $global:TarlixUpdateProcess = Start-Process -FilePath $TarlixInstallerPath -ArgumentList '/S' -WindowStyle Hidden -PassThru
        Set-TarlixPhase 'installing'
      } catch {
        $global:TarlixUpdateError = $_.Exception.Message
        $global:TarlixUpdateExitCode = -1
        Write-TarlixLog ('installer:error ' + $global:TarlixUpdateError)
        Set-TarlixPhase 'failed'
      }
    }
  }

  if ($global:TarlixUpdatePhase -eq 'installing') {
    if ($null -ne $global:TarlixUpdateProcess -and $global:TarlixUpdateProcess.HasExited) {
      $global:TarlixUpdateExitCode = $global:TarlixUpdateProcess.ExitCode
      Write-TarlixLog ('installer:exit ' + $global:TarlixUpdateExitCode)
      if ($global:TarlixUpdateExitCode -eq 0) {
        $progressBar.Value = 1000
        Write-TarlixLog ('app:restart ' + $TarlixAppPath)
        try {
          Start-Process -FilePath $TarlixAppPath
        } catch {
          Write-TarlixLog ('app:restart:error ' + $_.Exception.Message)
        }
        $global:TarlixUpdateCompleted = $true
        $timer.Stop()
        $form.Close()
        return
      }
      Set-TarlixPhase 'failed'
    }
  }

  $target = Get-TarlixProgressTarget $global:TarlixUpdatePhase $elapsed
  if ($target -gt $progressBar.Value) { $progressBar.Value = $target }

  if ($global:TarlixUpdatePhase -eq 'installing') {
    if ($elapsed -ge 8 -and $elapsed -lt 60) {
      $subtitleLabel.Text = 'Устанавливаем компоненты и переносим файлы...'
    } elseif ($elapsed -ge 60 -and $elapsed -lt 135) {
      $subtitleLabel.Text = 'Почти готово. Завершаем обновление...'
    }
  }

  if ($elapsed -ge 180 -and -not $global:TarlixUpdateTimedOut) {
    $global:TarlixUpdateTimedOut = $true
    Write-TarlixLog 'installer:timeout'
    if ($null -ne $global:TarlixUpdateProcess -and -not $global:TarlixUpdateProcess.HasExited) {
      try {
        $global:TarlixUpdateProcess.Kill()
      } catch {
        Write-TarlixLog ('installer:timeout-kill:error ' + $_.Exception.Message)
      }
    }
    Set-TarlixPhase 'failed'
  }

  if ($global:TarlixUpdatePhase -eq 'failed') {
    $global:TarlixUpdateCompleted = $true
    $timer.Stop()
    $progressBar.Style = [System.Windows.Forms.ProgressBarStyle]::Continuous
    $progressBar.Value = 100
    if ($global:TarlixUpdateTimedOut) {
      $titleLabel.Text = 'Обновление зависло'
      $subtitleLabel.Text = 'Установка заняла слишком много времени. Закройте окно и запустите обновление ещё раз.'
    } elseif ($null -ne $global:TarlixUpdateError) {
      $titleLabel.Text = 'Не удалось установить обновление'
      $subtitleLabel.Text = 'Ошибка: ' + $global:TarlixUpdateError
    } else {
      $titleLabel.Text = 'Не удалось установить обновление'
      $subtitleLabel.Text = 'Код ошибки установщика: ' + $global:TarlixUpdateExitCode
    }
    $subtitleLabel.ForeColor = [System.Drawing.Color]::FromArgb(255, 199, 199)
    $form.ControlBox = $true
  }
})

$form.Add_Shown({
  Write-TarlixLog 'helper:shown'
  Write-TarlixLog ('app:wait-start name=' + $TarlixAppProcessName)
  $timer.Start()
})

[void]$form.ShowDialog()
