// Placeholder until the success screen lands (route "/success").
import { PlaceholderScreen } from '../shell/PlaceholderScreen';

export default function SuccessScreen() {
  return <PlaceholderScreen name="success" active={null} />;
}
