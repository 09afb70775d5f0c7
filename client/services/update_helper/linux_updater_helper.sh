#!/bin/sh
# Tarlix update helper (Linux): waits until the application has ended, runs
# the verified installer with "--silent", and starts the updated application.
# The progress window is the status file beside the log (title, subtitle,
# progress 0-1000, closable), rewritten on every tick.

installer_path='__INSTALLER_PATH__'
app_path='__APP_PATH__'
app_process_name=${app_path##*/}
app_process_name=${app_process_name%.*}
# Process names are at most 15 bytes long.
app_process_match=$(printf '%.15s' "$app_process_name")
user_id=$(id -u)
work_dir=${installer_path%/*}
log_path="$work_dir/TarlixVPN-Update-Helper.log"
status_path="$work_dir/TarlixVPN-Update-Helper.status"
exit_path="$work_dir/TarlixVPN-Update-Installer.exit"

write_log() {
  { printf '%s %s\n' "$(date '+%Y-%m-%dT%H:%M:%S')" "$1" >>"$log_path"; } 2>/dev/null || :
}

now() { date '+%s.%N'; }
seconds_since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }

# The nearest integer, halves going to the even neighbour (for x >= 0).
rounding_awk='function rounded(x,  f, d) { f = int(x); d = x - f; if (d > 0.5 || (d == 0.5 && f % 2 == 1)) f++; return f }'
round_half_even() { awk -v x="$1" "$rounding_awk"' BEGIN { print rounded(x) }'; }

progress_target() {
  awk -v phase="$1" -v t="$2" "$rounding_awk"'
    BEGIN {
      if (phase == "waiting-for-app-exit") { v = 36 + rounded(144 * (1 - exp(-t / 5))); if (v > 180) v = 180 }
      else { v = 180 + rounded(760 * (1 - exp(-t / 20))); if (v > 940) v = 940 }
      print v
    }'
}

update_started_at=$(now)
update_timed_out=false
update_process=
update_phase='waiting-for-app-exit'
update_phase_started_at=$(now)
update_force_stop_attempted=false
update_completed=false
update_error=
update_exit_code=

title_text='Устанавливаем обновление'
subtitle_text='Пожалуйста, подождите. Приложение скоро откроется снова.'
subtitle_color='201,255,226'
progress_value=36
closable=0

show_window() {
  {
    printf 'title=%s\nsubtitle=%s\nsubtitle_color=%s\nprogress=%s\nclosable=%s\n' \
      "$title_text" "$subtitle_text" "$subtitle_color" "$progress_value" "$closable" >"$status_path.new" &&
      mv -f "$status_path.new" "$status_path"
  } 2>/dev/null || :
}

set_phase() {
  update_phase=$1
  update_phase_started_at=$(now)
}

app_running() {
  pgrep -x -u "$user_id" -- "$app_process_match" >/dev/null 2>&1
}

installer_running() {
  [ -n "$update_process" ] && [ ! -s "$exit_path" ] && kill -0 "$update_process" 2>/dev/null
}

tick() {
  if [ "$update_completed" = true ]; then return; fi
  elapsed=$(seconds_since "$update_started_at")
  phase_elapsed=$(seconds_since "$update_phase_started_at")

  if [ "$update_phase" = 'waiting-for-app-exit' ]; then
    subtitle_text='Закрываем текущее окно перед обновлением...'
    if app_running; then
      if at_least "$phase_elapsed" 12 && [ "$update_force_stop_attempted" = false ]; then
        update_force_stop_attempted=true
        write_log "app:force-stop name=$app_process_name"
        pkill -KILL -x -u "$user_id" -- "$app_process_match" >/dev/null 2>&1
        status=$?
        if [ "$status" -gt 1 ]; then
          failure="pkill exit status $status"
          write_log "app:force-stop:error $failure"
        fi
      fi
    else
      write_log 'app:wait-done'
      write_log "installer:start $installer_path"
      if [ -f "$installer_path" ] && [ -x "$installer_path" ]; then
        rm -f "$exit_path"
        ( "$installer_path" --silent </dev/null >/dev/null 2>&1; echo "$?" >"$exit_path" ) &
        update_process=$!
        set_phase 'installing'
      else
        update_error='the installer is not an executable file'
        update_exit_code=-1
        write_log "installer:error $update_error"
        set_phase 'failed'
      fi
    fi
  fi

  if [ "$update_phase" = 'installing' ]; then
    if [ -n "$update_process" ] && [ -s "$exit_path" ]; then
      wait "$update_process" 2>/dev/null
      update_exit_code=$(cat "$exit_path")
      write_log "installer:exit $update_exit_code"
      if [ "$update_exit_code" = 0 ]; then
        progress_value=1000
        show_window
        write_log "app:restart $app_path"
        if [ -f "$app_path" ] && [ -x "$app_path" ]; then
          ( "$app_path" </dev/null >/dev/null 2>&1 & )
        else
          failure='the application is not an executable file'
          write_log "app:restart:error $failure"
        fi
        update_completed=true
        closable=1
        show_window
        return
      fi
      set_phase 'failed'
    fi
  fi

  target=$(progress_target "$update_phase" "$elapsed")
  if [ "$target" -gt "$progress_value" ]; then progress_value=$target; fi

  if [ "$update_phase" = 'installing' ]; then
    if at_least "$elapsed" 8 && ! at_least "$elapsed" 60; then
      subtitle_text='Устанавливаем компоненты и переносим файлы...'
    elif at_least "$elapsed" 60 && ! at_least "$elapsed" 135; then
      subtitle_text='Почти готово. Завершаем обновление...'
    fi
  fi

  if at_least "$elapsed" 180 && [ "$update_timed_out" = false ]; then
    update_timed_out=true
    write_log 'installer:timeout'
    if installer_running; then
      pkill -KILL -P "$update_process" >/dev/null 2>&1
      kill -KILL "$update_process" >/dev/null 2>&1
      if installer_running; then
        failure='the installer is still running'
        write_log "installer:timeout-kill:error $failure"
      fi
    fi
    set_phase 'failed'
  fi

  if [ "$update_phase" = 'failed' ]; then
    update_completed=true
    progress_value=100
    if [ "$update_timed_out" = true ]; then
      title_text='Обновление зависло'
      subtitle_text='Установка заняла слишком много времени. Закройте окно и запустите обновление ещё раз.'
    elif [ -n "$update_error" ]; then
      title_text='Не удалось установить обновление'
      subtitle_text="Ошибка: $update_error"
    else
      title_text='Не удалось установить обновление'
      subtitle_text="Код ошибки установщика: $update_exit_code"
    fi
    subtitle_color='255,199,199'
    closable=1
    if command -v notify-send >/dev/null 2>&1; then
      notify-send -a 'Tarlix Update' "$title_text" "$subtitle_text" >/dev/null 2>&1 || :
    fi
  fi
  show_window
}

# --- run ---
show_window
write_log 'helper:shown'
write_log "app:wait-start name=$app_process_name"
while [ "$update_completed" != true ]; do
  sleep 0.25
  tick
done
