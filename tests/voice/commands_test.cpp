// The voice commands through pelko-ipc.
