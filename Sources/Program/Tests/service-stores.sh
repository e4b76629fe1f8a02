#!/usr/bin/env bash
# The README's "Trying the service stores", run as written: a service's emulator (iCloud's unless SERVICE says
# dropbox or evernote), two sandboxes that each sign in (the sign-in page is fetched as a browser would), a note made in the
# first and listed by the second, and one the other way round; for Dropbox and Evernote then the access revoked on the
# service (one alert, the type off), a new sign-in and a sign-out that ends the sign-in at the service (its count of
# revoked tokens moves), and with the service gone a sign-out that says it could not be told; for iCloud a sign-out
# that deletes the session here.
# Usage: service-stores.sh VINDEL EMULATOR PICTURE [cloudkit|dropbox|evernote]
set -euo pipefail
vindel=$1 emulator=$2 picture=$3 kind=${4:-cloudkit}
work=$(mktemp -d "${TMPDIR:-/tmp}/vindel-service-stores.XXXXXX")
emulator_pid=""
cleanup() {
    if [[ -n $emulator_pid ]]; then
        kill -TERM "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "service-stores: $*" >&2
    for log in "$work"/*.out "$work"/*.err; do
        [[ -s $log ]] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
    done
    exit 1
}

# The logs read below are made first: a background command opens its own redirections only once it has started,
# and a read of a file not there yet would end the script.
: >"$work/emulator.out"
"$emulator" --service "$kind" --port 0 --data "$work/emulator" >"$work/emulator.out" 2>&1 &
emulator_pid=$!
url=""
for _ in $(seq 100); do
    url=$(sed -n 's/^listening on //p' "$work/emulator.out")
    [[ -n $url ]] && break
    sleep 0.1
done
[[ -n $url ]] || fail "the emulator did not start"

# What serve-emulators prints to point vindel at the emulator; the keychain is the sandbox's file, never the
# desktop's secret service.
export VINDEL_KEYCHAIN=file
unset DISPLAY WAYLAND_DISPLAY

# A port for a sign-in callback: below the range the system hands out by itself (where the emulators and every
# client connection get theirs, so none of them can take it meanwhile), and one nothing listens on yet.
free_port() {
    local low port
    low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
    [ "$low" -gt 21000 ] 2>/dev/null || low=30000
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % (low - 20000)))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    echo "$port"
}

case $kind in
cloudkit)
    # The sign-in listens for its callback on a port of this run's own: the default port may be held by another run
    # of this script, or by a program of the user's.
    export VINDEL_CLOUDKIT_API_TOKEN=emulator-api-token
    type=iCloud id_pattern='^[0-9A-F-]{36}$'
    redirect_port=$(free_port)
    # The API token of the program's default container, with this run's port as its sign-in callback.
    curl -fsS -d "{\"apiToken\":\"emulator-api-token\",\"container\":\"iCloud.com.morvane.vindel\",\"signInCallback\":\"http://127.0.0.1:$redirect_port/redirect\"}" \
        "$url/__control/cloudkit/registerAPIToken" >/dev/null || fail "the API token was not registered"
    service=(-VDCloudKitEndpoint "$url" -VDCloudKitEnvironment development -VDCloudKitRedirectPort "$redirect_port"
        -VDServiceWaitTimeout 30) ;;
dropbox)
    # A note's files are named after its creation date. The app is registered with its redirect address, on a port
    # of this run's own.
    type=Dropbox id_pattern='^[^/]+$'
    redirect_port=$(free_port)
    curl -fsS -d "{\"appKey\":\"emulatorappkey\",\"uri\":\"http://127.0.0.1:$redirect_port/redirect\"}" \
        "$url/__control/dropbox/registerRedirectURI" \
        >/dev/null || fail "the redirect address was not registered"
    service=(-VDDropboxEndpoint "$url" -VDDropboxAppKey emulatorappkey -VDDropboxRedirectPort "$redirect_port"
        -VDServiceWaitTimeout 30) ;;
evernote)
    # The emulator's test consumer; notes are named by the service's guids.
    export VINDEL_EVERNOTE_CONSUMER_KEY=emula001 VINDEL_EVERNOTE_CONSUMER_SECRET=0123456789abcdef
    type=Evernote id_pattern='^[0-9a-f-]{36}$'
    service=(-VDEvernoteHost "$url" -VDServiceWaitTimeout 30) ;;
*) fail "no such service: $kind" ;;
esac

# How many tokens the service has revoked (through a sign-out) since it started.
revocations() {
    curl -fsS -d '{}' "$url/__control/$kind/stats" | grep -o '"revocations":[0-9]*' | cut -d: -f2
}

sign_in() {
    local name=$1 address=""
    : >"$work/$name-sign-in.out"
    VINDEL_SANDBOX=$work/$name "$vindel" --headless --sign-in "$type" "${service[@]}" \
        >"$work/$name-sign-in.out" 2>"$work/$name-sign-in.err" &
    local pid=$!
    for _ in $(seq 100); do
        address=$(sed -n 's/^Open this address to sign in: //p' "$work/$name-sign-in.out")
        [[ -n $address ]] && break
        sleep 0.1
    done
    [[ -n $address ]] || fail "$name: no sign-in address was printed"
    curl -fsSL -o /dev/null "$address" || fail "$name: the sign-in page did not answer"
    wait "$pid" || fail "$name: the sign-in failed"
    grep -q "^Signed in to $type as " "$work/$name-sign-in.out" || fail "$name: the sign-in was not reported"
}

# Before signing in, the store cannot be turned on and the program says how to sign in.
if VINDEL_SANDBOX=$work/a "$vindel" --headless --store "$type" "${service[@]}" "$picture" \
    >"$work/a-early.out" 2>"$work/a-early.err"; then
    fail "a: a note was made in $type before signing in"
fi
grep -q -- "--sign-in $type" "$work/a-early.err" || fail "a: the refusal does not say how to sign in"

sign_in a
sign_in b

VINDEL_SANDBOX=$work/a "$vindel" --headless --store "$type" "${service[@]}" "$picture" \
    >"$work/a-store.out" 2>"$work/a-store.err" || fail "a: the note was not made in $type"
id=$(sed -n "s/^Note \(.*\) in the $type store\.\$/\1/p" "$work/a-store.out")
[[ $id =~ $id_pattern ]] || fail "a: no note identifier was printed"

VINDEL_SANDBOX=$work/b "$vindel" --headless --store "$type" --list-notes "${service[@]}" \
    >"$work/b-list.out" 2>"$work/b-list.err" || fail "b: the notes were not listed"
grep -q "^$type	$id	" "$work/b-list.out" || fail "b: note $id is not listed"

# And back: a note made in b is listed by a, beside the first.
VINDEL_SANDBOX=$work/b "$vindel" --headless --store "$type" "${service[@]}" "$picture" \
    >"$work/b-store.out" 2>"$work/b-store.err" || fail "b: the note was not made in $type"
id_b=$(sed -n "s/^Note \(.*\) in the $type store\.\$/\1/p" "$work/b-store.out")
[[ -n $id_b ]] || fail "b: no note identifier was printed"
VINDEL_SANDBOX=$work/a "$vindel" --headless --list-notes "${service[@]}" \
    >"$work/a-list.out" 2>"$work/a-list.err" || fail "a: the notes were not listed"
grep -q "^$type	$id_b	" "$work/a-list.out" || fail "a: note $id_b is not listed"
grep -q "^$type	$id	" "$work/a-list.out" || fail "a: its own note $id is not listed"

# A long rate limit on Dropbox's uploads or iCloud's record changes: the run ends without the note on the service
# (the store does not wait an hour inside the call), and says so in sentences (what happened, that the note is kept,
# when it is sent), never as a bare error code; a listing right after says how many changes wait and after when a run
# can send them; the next run after the limit sends the note before its own, so b then lists both.
if [[ $kind == dropbox || $kind == cloudkit ]]; then
    listed=$(grep -c "^$type	" "$work/a-list.out")
    if [[ $kind == dropbox ]]; then
        curl -fsS -d '{"path":"files/upload","status":429,"retryAfter":3600,"count":50}' "$url/__control/faults" \
            >/dev/null || fail "the rate limit was not set up"
    else
        curl -fsS -d '{"path":"records/modify","retryAfter":3600,"count":50}' "$url/__control/cloudkit/throttle" \
            >/dev/null || fail "the rate limit was not set up"
    fi
    if VINDEL_SANDBOX=$work/a "$vindel" --headless --store "$type" "${service[@]}" -VDServiceWaitTimeout 10 "$picture" \
        >"$work/a-limited.out" 2>"$work/a-limited.err"; then
        fail "a: a note was reported on $type through a rate limit of an hour"
    fi
    grep -q "is not on $type yet. $type asked Vindel to wait before sending more. 1 change is kept on this computer" \
        "$work/a-limited.err" || fail "a: the rate limit was not told in sentences saying the note is kept"
    ! grep "^vindel:" "$work/a-limited.err" | grep -Eqi "errordomain|error -?[0-9]" ||
        fail "a: the rate limit was told as an error code"
    VINDEL_SANDBOX=$work/a "$vindel" --headless --store "$type" --list-notes "${service[@]}" -VDServiceWaitTimeout 10 \
        >"$work/a-limited-list.out" 2>"$work/a-limited-list.err" || true
    grep -q "1 change is kept on this computer and sent by the next run of vindel. Nothing is lost: run vindel again after [0-9][0-9]:[0-9][0-9]" \
        "$work/a-limited-list.err" || fail "a: the listing after the rate limit does not say what waits and until when"
    curl -fsS -d '{}' "$url/__control/reset" >/dev/null || fail "the rate limit was not lifted"
    VINDEL_SANDBOX=$work/a "$vindel" --headless --store "$type" "${service[@]}" "$picture" \
        >"$work/a-after-limit.out" 2>"$work/a-after-limit.err" || fail "a: the run after the rate limit failed"
    VINDEL_SANDBOX=$work/b "$vindel" --headless --list-notes "${service[@]}" \
        >"$work/b-after-limit.out" 2>"$work/b-after-limit.err" || fail "b: the notes were not listed"
    [[ $(grep -c "^$type	" "$work/b-after-limit.out") == $((listed + 2)) ]] ||
        fail "b: the note kept through the rate limit was not sent by a's next run"
fi

# Access revoked on the service: the next run of a turns the type off, with one alert (printed, as there is no
# window); the run after that leaves the type's stores out and says nothing more. A new sign-in and a sign-out work.
if [[ $kind != cloudkit ]]; then
    curl -fsS -d "{}" "$url/__control/$kind/revokeTokens" >/dev/null || fail "the tokens were not revoked"
    VINDEL_SANDBOX=$work/a "$vindel" --headless --list-notes "${service[@]}" \
        >"$work/a-revoked.out" 2>"$work/a-revoked.err" || true
    alerts=$(grep -c "$type Access Revoked" "$work/a-revoked.err" || true)
    [[ $alerts == 1 ]] || fail "a: $alerts alerts about the revoked access instead of one"
    VINDEL_SANDBOX=$work/a "$vindel" --headless --list-notes "${service[@]}" \
        >"$work/a-off.out" 2>"$work/a-off.err" || true
    ! grep -q "Access Revoked" "$work/a-off.err" || fail "a: the revoked access was told again"
    ! grep -q "^$type	" "$work/a-off.out" || fail "a: the $type stores are still on"
    grep -q -- "run vindel --sign-in $type" "$work/a-revoked.err" || fail "a: the alert does not say how to sign in again"
    # Asked for the type's stores again, the run says that the sign-in ended and how to sign in again.
    if VINDEL_SANDBOX=$work/a "$vindel" --headless --store "$type" --list-notes "${service[@]}" \
        >"$work/a-again.out" 2>"$work/a-again.err"; then
        fail "a: the $type stores were turned on with a revoked sign-in"
    fi
    grep -q -- "--sign-in $type" "$work/a-again.err" || fail "a: the refused start does not say how to sign in again"
    if [[ $kind == evernote ]]; then
        grep -q "Evernote no longer accepts Vindel's sign-in" "$work/a-again.err" ||
            fail "a: the refused start does not say that the sign-in ended"
    fi
    sign_in a
    # The sign-out ends the sign-in at the service before it returns: the service's count of revoked tokens moves.
    before=$(revocations)
    VINDEL_SANDBOX=$work/a "$vindel" --headless --sign-out "$type" "${service[@]}" \
        >"$work/a-sign-out.out" 2>"$work/a-sign-out.err" || fail "a: the sign-out failed"
    grep -q "^Signed out of $type: the sign-in was ended at $type" "$work/a-sign-out.out" ||
        fail "a: the sign-out did not say that the service ended the sign-in"
    after=$(revocations)
    [[ $after == $((before + 1)) ]] || fail "a: the service revoked $((after - before)) tokens instead of one"
    # With the service gone, b's sign-out forgets the sign-in here and says that the service could not be told.
    kill -TERM "$emulator_pid" && wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
    if VINDEL_SANDBOX=$work/b "$vindel" --headless --sign-out "$type" "${service[@]}" \
        >"$work/b-sign-out.out" 2>"$work/b-sign-out.err"; then
        fail "b: a sign-out that did not reach the service was reported as done"
    fi
    grep -q "could not be told to end the sign-in" "$work/b-sign-out.err" ||
        fail "b: the sign-out did not say that the service could not be told"
    if VINDEL_SANDBOX=$work/b "$vindel" --headless --store "$type" --list-notes "${service[@]}" \
        >"$work/b-after.out" 2>"$work/b-after.err"; then
        fail "b: the $type stores still work after the sign-out"
    fi
else
    # iCloud gives programs no way to end a web sign-in: the sign-out deletes the session here and says so.
    VINDEL_SANDBOX=$work/a "$vindel" --headless --sign-out "$type" "${service[@]}" \
        >"$work/a-sign-out.out" 2>"$work/a-sign-out.err" || fail "a: the sign-out failed"
    grep -q "^Signed out of iCloud on this computer" "$work/a-sign-out.out" || fail "a: the sign-out was not reported"
    if VINDEL_SANDBOX=$work/a "$vindel" --headless --store "$type" --list-notes "${service[@]}" \
        >"$work/a-after.out" 2>"$work/a-after.err"; then
        fail "a: the iCloud stores still work after the sign-out"
    fi
    grep -q -- "--sign-in $type" "$work/a-after.err" || fail "a: after the sign-out the refusal does not say how to sign in"
fi
echo "service-stores: note $id went from a to b and note $id_b from b to a"
