// Placeholder until the settings screen lands (route "/settings").
import { PlaceholderScreen } from '../shell/PlaceholderScreen';

export default function SettingsScreen() {
  return <PlaceholderScreen name="settings" active={'settings'} />;
}
