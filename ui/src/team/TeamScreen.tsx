// Placeholder until the team screen lands (route "/team").
import { PlaceholderScreen } from '../shell/PlaceholderScreen';

export default function TeamScreen() {
  return <PlaceholderScreen name="team" active={'team'} />;
}
